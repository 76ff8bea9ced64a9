/*
 * vexa/password.h - libvexa: password hashes (LM, NT, MD5-crypt) and the
 * reversible credential scrambler.
 * Included by vexa.h; callers include vexa.h.
 */
#ifndef VEXA_PASSWORD_H
#define VEXA_PASSWORD_H

#ifdef __cplusplus
extern "C" {
#endif

/* Size in bytes of an LM or NT hash. */
#define VEXA_SMB_HASH_SIZE 16

/*
 * The scrambler's table inputs: a key-value file (format of the settings
 * files) read on every call of VEXAStrCrypt. Keys, each optional, with the
 * value used when the file or the key is missing:
 *   strcrypt_word        the word given to traditional DES crypt   "VexaNAS"
 *   strcrypt_salt        its two-character salt                    "vx"
 *   strcrypt_seed        start value of the 32-bit state           "123456789"
 *   strcrypt_multiplier  multiplier of the state                   "5"
 *   strcrypt_modulus     modulus of the table values (> 0)         "65521"
 * Every program that reads a scrambled credential must use the same values.
 */
#define SZF_STRCRYPT_CONF "/usr/vexa/etc/private/strcrypt.conf"

int VEXAEncodingSmbLMHash(const char *password, unsigned char *hash, int cbHash);
int VEXAEncodingSmbMD4Hash(const char *password, unsigned char *hash, int cbHash);
char *SzSDKIWrapMD5Encrypt(const char *password, const char *saltSource);
int VEXAStrCrypt(const char *text, char *out, int cbOut);

#ifdef __cplusplus
}
#endif

#endif /* VEXA_PASSWORD_H */
