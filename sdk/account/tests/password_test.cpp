// Password hashes: LM and NT against published values and their text
// rules, MD5-crypt salts, and the credential scrambler.
#include "board_test.h"
#include "vexa.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace {

std::string Hex(const unsigned char *bytes, size_t n) {
    std::string out;
    char digits[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(digits, sizeof digits, "%02X", bytes[i]);
        out += digits;
    }
    return out;
}

std::string Lm(const std::string &password) {
    unsigned char hash[VEXA_SMB_HASH_SIZE];
    if (VEXAEncodingSmbLMHash(password.c_str(), hash, sizeof hash) != 0) return "failed";
    return Hex(hash, sizeof hash);
}

std::string Nt(const std::string &password) {
    unsigned char hash[VEXA_SMB_HASH_SIZE];
    if (VEXAEncodingSmbMD4Hash(password.c_str(), hash, sizeof hash) != 0) return "failed";
    return Hex(hash, sizeof hash);
}

std::string Scramble(const std::string &text) {
    std::string out(text.size() + 1, 'x');
    if (VEXAStrCrypt(text.c_str(), out.data(), static_cast<int>(out.size())) != 0) return "failed";
    EXPECT_EQ(out.back(), '\0');
    out.pop_back();
    return out;
}

class Password : public ::testing::Test {
protected:
    void SetUp() override {
        unlink(SZF_VEXA_INFO);
        unlink(SZF_STRCRYPT_CONF);
        mkdir("/usr/vexa/etc", 0755);
        mkdir("/usr/vexa/etc/private", 0700);
    }
};

TEST_F(Password, PublishedLmAndNtHashes) {
    EXPECT_EQ(Lm(""), "AAD3B435B51404EEAAD3B435B51404EE");
    EXPECT_EQ(Nt(""), "31D6CFE0D16AE931B73C59D7E0C089C0");
    EXPECT_EQ(Lm("password"), "E52CAC67419A9A224A3B108F3FA6CB6D");
    EXPECT_EQ(Nt("password"), "8846F7EAEE8FB117AD06BDD830B7586C");
    // The same with a codepage configured.
    boardtest::WriteFile(SZF_VEXA_INFO, "codepage=\"enu\"\n");
    EXPECT_EQ(Lm("password"), "E52CAC67419A9A224A3B108F3FA6CB6D");
}

TEST_F(Password, LmHashTakesFourteenUpperCasedCharacters) {
    EXPECT_EQ(Lm("abcdefghijklmnopqrst"), Lm("ABCDEFGHIJKLMNxxxx"));
    EXPECT_EQ(Lm("abcdefghijklmn"), Lm("ABCDEFGHIJKLMN"));
    EXPECT_NE(Lm("abcdefghijklm"), Lm("abcdefghijklmn"));
    EXPECT_EQ(Lm("secret"), Lm("SECRET"));
    EXPECT_NE(Nt("secret"), Nt("SECRET"));
    // Upper-casing is the library's Unicode upper-casing: ä is Ä.
    EXPECT_EQ(Lm("h\xC3\xA4user"), Lm("H\xC3\x84USER"));
}

TEST_F(Password, LmHashConvertsToTheConfiguredCodepage) {
    // "Ä" is two bytes in UTF-8 and one in the Western European codepage.
    const std::string utf8 = Lm("\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84");
    boardtest::WriteFile(SZF_VEXA_INFO, "codepage=\"enu\"\n");
    const std::string western = Lm("\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84");
    EXPECT_NE(utf8, western);
    EXPECT_NE(western, "failed");
}

TEST_F(Password, LmHashRefusesWhatItCannotPrepare) {
    unsigned char hash[VEXA_SMB_HASH_SIZE];
    EXPECT_EQ(VEXAEncodingSmbLMHash("x", hash, 15), -1);
    EXPECT_EQ(VLIBErrGet(), ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(VEXAEncodingSmbLMHash(nullptr, hash, sizeof hash), -1);
    EXPECT_EQ(VLIBErrGet(), ERR_BAD_PARAMETERS);
    // Longer than the 128-byte working buffer once upper-cased.
    EXPECT_EQ(Lm(std::string(128, 'a')), "failed");
    EXPECT_NE(Lm(std::string(127, 'a')), "failed");
}

TEST_F(Password, NtHashDecodesUtf8IntoAtMost127Units) {
    const std::string long200(200, 'z');
    EXPECT_EQ(Nt(long200), Nt(long200.substr(0, 127)));
    EXPECT_NE(Nt(long200.substr(0, 126)), Nt(long200.substr(0, 127)));
    // Two- and three-byte sequences are one unit each: 127 of them are used.
    std::string euros;
    for (int i = 0; i < 130; ++i) euros += "\xE2\x82\xAC";
    EXPECT_EQ(Nt(euros), Nt(euros.substr(0, 3 * 127)));
    // "Ü" is U+00DC: MD4 over DC 00.
    EXPECT_NE(Nt("\xC3\x9C"), Nt("U"));

    // A bad sequence ends the text that is hashed; the log names the place
    // but not the password.
    boardtest::SyslogClear();
    EXPECT_EQ(Nt("ab\xFF" "cd"), Nt("ab"));
    EXPECT_EQ(Nt("ab\xC3" "cd"), Nt("ab"));  // continuation missing
    EXPECT_EQ(Nt("ab\xF0\x8F\xBF\xBF" "cd"), Nt("ab")); // four bytes for U+FFFF: overlong
    const auto errors = boardtest::SyslogMessages(LOG_ERR);
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_NE(errors[0].find("Bad UTF-8 character after [2]-th character of string"), std::string::npos)
        << errors[0];
    for (const auto &e : errors) EXPECT_EQ(e.find("cd"), std::string::npos) << e;

    unsigned char hash[VEXA_SMB_HASH_SIZE];
    EXPECT_EQ(VEXAEncodingSmbMD4Hash("x", hash, 8), -1);
    EXPECT_EQ(VLIBErrGet(), ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(VEXAEncodingSmbMD4Hash("x", nullptr, 16), -1);
    EXPECT_EQ(VLIBErrGet(), ERR_BAD_PARAMETERS);
}

// A character outside the Basic Multilingual Plane is a surrogate pair, as
// Samba and Windows hash it (values: MD4 of the UTF-16LE text).
TEST_F(Password, NtHashTakesSurrogatePairs) {
    EXPECT_EQ(Nt("ab\xF0\x9F\x98\x80"), "61FE16526B38900F36FD4FCE34F94D1E"); // "ab" U+1F600
    EXPECT_EQ(Nt("p\xF0\x9F\x98\x80ss"), "B1847A4F90EC6E6793D813F9992E54A5");
    EXPECT_NE(Nt("p\xF0\x9F\x98\x80ss"), Nt("p"));
    // Beyond U+10FFFF there is no pair: the text before it is hashed.
    EXPECT_EQ(Nt("ab\xF4\x90\x80\x80"), Nt("ab"));
    // A pair is never cut in half at the 127-unit limit: 126 units and a
    // pair hash as the 126 units.
    const std::string units126(126, 'q');
    EXPECT_EQ(Nt(units126 + "\xF0\x9F\x98\x80"), Nt(units126));
    EXPECT_NE(Nt(units126.substr(1) + "\xF0\x9F\x98\x80"), Nt(units126.substr(1)));
}

TEST_F(Password, Md5CryptSalts) {
    // A known MD5-crypt string, reproduced from itself as salt source.
    EXPECT_STREQ(SzSDKIWrapMD5Encrypt("password", "abcdefgh"), "$1$abcdefgh$G//4keteveJp0qb8z2DxG/");
    EXPECT_STREQ(SzSDKIWrapMD5Encrypt("password", "$1$saltsalt$qjXMvbEw8oaL.CzflDtaK/"),
                 "$1$saltsalt$qjXMvbEw8oaL.CzflDtaK/");
    EXPECT_STRNE(SzSDKIWrapMD5Encrypt("Password", "$1$saltsalt$qjXMvbEw8oaL.CzflDtaK/"),
                 "$1$saltsalt$qjXMvbEw8oaL.CzflDtaK/");

    // No salt source: two salt characters from the clock, t and t + 10.
    const auto saltChar = [](long long n) {
        return "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz./"[n % 64];
    };
    const long long before = std::time(nullptr);
    const std::string made = SzSDKIWrapMD5Encrypt("password", "");
    const long long after = std::time(nullptr);
    bool matched = false;
    for (long long t = before; t <= after; ++t) {
        matched = matched || made.rfind(std::string("$1$") + saltChar(t) + saltChar(t + 10) + "$", 0) == 0;
    }
    EXPECT_TRUE(matched) << made;
    EXPECT_STREQ(SzSDKIWrapMD5Encrypt("password", made.c_str()), made.c_str());

    // A locked crypt string as salt source is taken as it is: the lock in
    // front makes it unusable as a salt, so no hash comes out (never the
    // unlocked hash of the password).
    for (const char *locked : {"!$1$saltsalt$qjXMvbEw8oaL.CzflDtaK/", "!!$1$saltsalt$qjXMvbEw8oaL.CzflDtaK/",
                               "*$1$saltsalt$qjXMvbEw8oaL.CzflDtaK/", "!$1$Ab$xxxxxxxxxxxxxxxxxxxxxx"}) {
        const char *result = SzSDKIWrapMD5Encrypt("password", locked);
        EXPECT_EQ(result, nullptr) << locked << " gave " << (result ? result : "");
        EXPECT_EQ(VLIBErrGet(), ERR_FAILED) << locked;
    }

    EXPECT_EQ(SzSDKIWrapMD5Encrypt(nullptr, ""), nullptr);
    EXPECT_EQ(VLIBErrGet(), ERR_BAD_PARAMETERS);
    EXPECT_EQ(SzSDKIWrapMD5Encrypt("x", nullptr), nullptr);
    EXPECT_EQ(VLIBErrGet(), ERR_BAD_PARAMETERS);
}

TEST_F(Password, ScramblerIsPositionDependentAndItsOwnInverse) {
    const std::string repeated(600, 'a');
    const std::string once = Scramble(repeated);
    EXPECT_EQ(once.size(), repeated.size());
    EXPECT_EQ(Scramble(repeated), once); // same input, same output
    EXPECT_NE(once.find_first_not_of(once[0]), std::string::npos);
    // A rotor machine whose reflector pairs values: the same tables take the
    // scrambled bytes back, up to the first byte that scrambled to zero
    // (where the text handed back in ends).
    const std::string head = once.substr(0, once.find('\0'));
    ASSERT_FALSE(head.empty());
    EXPECT_EQ(Scramble(head), repeated.substr(0, head.size()));
    for (const char *text : {"secret", "backup-pass", "\xC3\xA4\xC3\xB6"}) {
        const std::string s = Scramble(text);
        if (s.size() == std::strlen(text)) {
            EXPECT_EQ(Scramble(s), text) << text;
        }
    }
}

TEST_F(Password, ScramblerInputsComeFromTheSetting) {
    const std::string defaults = Scramble("credential");
    // The defaults written out give the same output.
    boardtest::WriteFile(SZF_STRCRYPT_CONF,
                         "strcrypt_word=\"VexaNAS\"\nstrcrypt_salt=\"vx\"\nstrcrypt_seed=\"123456789\"\n"
                         "strcrypt_multiplier=\"5\"\nstrcrypt_modulus=\"65521\"\n");
    EXPECT_EQ(Scramble("credential"), defaults);
    boardtest::WriteFile(SZF_STRCRYPT_CONF, "strcrypt_seed=\"42\"\n");
    EXPECT_NE(Scramble("credential"), defaults);
    boardtest::WriteFile(SZF_STRCRYPT_CONF, "strcrypt_word=\"other\"\n");
    EXPECT_NE(Scramble("credential"), defaults);
    // Values the tables cannot be built from.
    for (const char *bad : {"strcrypt_modulus=\"0\"\n", "strcrypt_seed=\"-1\"\n", "strcrypt_salt=\"v\"\n",
                            "strcrypt_multiplier=\"4294967296\"\n"}) {
        boardtest::WriteFile(SZF_STRCRYPT_CONF, bad);
        EXPECT_EQ(Scramble("credential"), "failed") << bad;
        EXPECT_EQ(VLIBErrGet(), ERR_BAD_FORMAT) << bad;
    }
}

TEST_F(Password, ScramblerRefusesMissingArgumentsAndShortBuffers) {
    char out[8];
    boardtest::SyslogClear();
    EXPECT_EQ(VEXAStrCrypt(nullptr, out, sizeof out), -1);
    EXPECT_EQ(VEXAStrCrypt("1234567", out, sizeof out), 0);
    EXPECT_EQ(VEXAStrCrypt("12345678", out, sizeof out), -1);
    const auto errors = boardtest::SyslogMessages(LOG_ERR);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].rfind("crypt_str_crypt VEXAStrCrypt(", 0), 0u) << errors[0];
    EXPECT_NE(errors[0].find("): wrong parameters"), std::string::npos);
    EXPECT_NE(errors[1].find("): iLen is not enough!!"), std::string::npos);
}

} // namespace
