#!/usr/bin/env python3
"""Writes the starting seeds of every fuzz target into fuzz/corpus/<target>/.

    fuzz/make_seeds.py [CORPUS_DIR]

Real files and packets of each format, in each target's input layout (see
the comment at the top of each fuzz/<target>.cpp). scripts/fuzz.sh merges
what its runs find into the same folders (libFuzzer's -merge=1), which
keeps them minimal; this script only gives a new target its first seeds.
"""
import hashlib
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
REFERENCE = os.path.join(HERE, "..", "tests", "format_reference")


def reference_bytes(name, title_prefix=""):
    """The bytes of the first piece of a hex dump of tests/format_reference."""
    out = bytearray()
    started = False
    with open(os.path.join(REFERENCE, name + ".hex")) as f:
        for line in f:
            if line.startswith("#"):
                if started:
                    break
                started = line[2:].startswith(title_prefix)
                continue
            if started:
                out += bytes(int(b, 16) for b in line[8:8 + 48].split())
    return bytes(out)


PASSWD = (b"root:x:0:0:root:/root:/bin/sh\nadmin:x:1024:100:System default user:/var/services/homes/admin:/bin/sh\n"
          b"guest:x:1025:100:Guest:/nonexist:/bin/sh\nzoe:x:1026:100:Zo\xc3\xab, a;b:/var/services/homes/zoe:/bin/sh\n")
SHADOW = (b"root:*:1:0:99999:7:::\nadmin:$1$aB3dE6gH$Q0xq7bH8i2cVZ9b3M1n2a.:19000:0:99999:7:::\n"
          b"zoe:$1$z$z:1:0:99999:7::20000:\n")
GROUP = b"root:x:0:\nusers:x:100:zoe,admin\nadministrators:x:101:admin\nstaff:x:65536:zoe,user1\n"
SMB = (b"[global]\n\tsecurity = user\n\tworkgroup = WORKGROUP\n[data]\n\tpath=/volume1/data\n\tcomment = shared data\n"
       b"\tbrowseable = yes\n\tguest ok = no\n\twriteable = yes\n\twrite list=nobody,@staff,zoe\n\tinvalid users = guest\n"
       b"[homes]\n\tpath = /volume1/homes\n\tread only = yes\n")

NETBKP = (b"# network backup sets\n[full]\n\tbkp_server=\"srv\"\n\tbkp_ip=\"10.0.0.2\"\n\tbkp_auth_user=\"u\"\n"
          b"\tserver_pass=\"p1\"\n\tlast_bkp_time=\"2009/01/02 03:04\"\n\tbkp_module=\"NetBackup\"\n"
          b"\tserver_pass2=\"p2\"\n\tbkp_shares=\"a,b\"\n\tbkp_apps=\"photo\"\n\tlast_bkp_status=\"255\"\n"
          b"\tssh=\"1\"\n\tserver_type=\"0\"\n\tblockbkp=\"10\"\n\tincrbkp=\"-1\"\n\n[empty]\n\tunknown=\"x\"\n")
LOCALBKP = (b"[MyBackupSet]\n\tdest_type=\"usbbkp\"\n\tdest_share=\"usbbackup\"\n\tbkp_shares=\"a,b\"\n"
            b"\tbkp_apps=\"\"\n\tlast_bkp_time=\"\"\n\tlast_bkp_result=\"\"\n\tdest_id=\"\"\n\tincrbkp=\"0\"\n"
            b"[other]\n\tdest_type=\"esatabkp\"\n\tincrbkp=\"1\"\n")

ZIP_REPLY = bytes([1, 0, 0, 3]) + b"".join(bytes([len(n)]) + n for n in (b"Alpha", b"Beta", b"Caf\x8e"))


def seeds():
    account = [bytes([0]) + PASSWD, bytes([1]) + SHADOW, bytes([2]) + GROUP, bytes([3]) + SMB]
    tresp = lambda seq, flags, data: bytes([0xFF, 0x80 | flags, seq, 0, 0]) + data
    atp = [
        bytes([1, 0]) + bytes([len(p)]) + p for p in [tresp(0, 0x10, ZIP_REPLY)]
    ] + [
        bytes([3, 0x20]) + b"".join(bytes([len(p)]) + p
                                    for p in (tresp(0, 0, ZIP_REPLY), tresp(1, 0, ZIP_REPLY), tresp(2, 0x10, b"\0\0\0\0")))
    ]
    cgi = [
        b"1\n\nmail_opt=0",
        b"018\napplication/x-www-form-urlencoded\nmail_opt=2&smtp=smtp.example.com&port=587&auth=on&user=a%40b&pswd=%EF%BC%83",
    ]
    charset = [bytes([0, 1]) + "Caf\u00e9 \u65e5\u672c".encode(), bytes([2, 0]) + b"Caf\x8e", bytes([1, 3]) + "A\u0301".encode("utf-16-be")]
    crontab = [b"0 3 * * * root /usr/bin/vexalocalbkp 1\n", b"30 1-23/2 * * 1,3,5 root /bin/true\n"]
    decoders = [b"aGVsbG8gd29ybGQ=", b"a:3ab:2fc:3a", b"YWRtaW46c2VjcmV0"]
    log = reference_bytes("event_log")
    eventlog = [bytes([4, 8]) + log[4:], bytes([0, 0]) + log[4:16]]
    key_line = [b'syslogfile\t=\t"/var/log/vexasys.log"\n', b'mailfrom="admin@example.com"', b"# comment\n"]
    lists = [reference_bytes("string_list")]
    section = [b"data\n[global]\nsecurity=user\n[data]\npath=/volume1/data\ncomment=\"a b\"\n[other]\nx=1\n"]
    share = [reference_bytes("share_record")]
    zonelist = [bytes([0]) + ZIP_REPLY, bytes([1]) + b"65280.1", bytes([3]) + b"0xff.0x1.0x7", bytes([5]) + b"ab.cd"]
    # The first byte chooses the file: even the network sets, odd the local ones.
    backup = [bytes([0]) + NETBKP, bytes([1]) + LOCALBKP]
    return {
        "fuzz_account_files": account,
        "fuzz_backup_sets": backup,
        "fuzz_account_caches": account,
        "fuzz_atp_packets": atp,
        "fuzz_cgi_request": cgi,
        "fuzz_charset_convert": charset,
        "fuzz_crontab_line": crontab,
        "fuzz_decoders": decoders,
        "fuzz_eventlog_walk": eventlog,
        "fuzz_key_line": key_line,
        "fuzz_list_db_unpack": lists,
        "fuzz_section_file": section,
        "fuzz_share_record": share,
        "fuzz_zonelist_input": zonelist,
    }


def main():
    corpus = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "corpus")
    for target, inputs in seeds().items():
        folder = os.path.join(corpus, target)
        os.makedirs(folder, exist_ok=True)
        for data in inputs:
            # libFuzzer names its units by their SHA-1 too.
            with open(os.path.join(folder, hashlib.sha1(data).hexdigest()), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
