#!/usr/bin/python3
"""Encrypted Office packages for the office_crypto tests, made as MS-OFFCRYPTO
prescribes (standard and agile encryption) with python3-cryptography, and
checked against Debian's msoffcrypto-tool, whose decryption is the oracle.

    make_fixtures.py OUTDIR
        For every fixture NAME, writes into OUTDIR:
          NAME.cfb      the compound file holding "EncryptionInfo" and
                        "EncryptedPackage" (what msoffcrypto reads)
          NAME.info     the "EncryptionInfo" stream
          NAME.package  the "EncryptedPackage" stream
          NAME.plain    the expected plain package: msoffcrypto's output
          NAME.fuzz     a fuzz seed: u32 LE length of .info, .info, .package
        The real Office-written samples in testdata/ get .info, .package,
        .fuzz and, where the password is known, .plain the same way.

    make_fixtures.py --workbooks OUTDIR
        Writes NAME.cfb for the default-password workbook detector: small
        OOXML packages with the members named below, encrypted (agile) with
        the default password, or another one where the name says so; each
        is checked by decrypting it with msoffcrypto.

    make_fixtures.py --package METHOD PASSWORD IN OUT
        Encrypts the package IN (METHOD "agile" or "standard") under
        PASSWORD into the compound file OUT, checked by decrypting it with
        msoffcrypto.

    make_fixtures.py --filepass OUTDIR
        Writes, for every workbook FILEPASS record named below (RC4 and
        CryptoAPI RC4 under the default password or another one), NAME.body
        (the record's body) and NAME.default ("1" when msoffcrypto opens
        NAME.xls, a workbook of that record, with the default password,
        else "0"); msoffcrypto must open each with its own password.

    make_fixtures.py --encrypt-workbook KIND PASSWORD IN OUT
        Encrypts the Workbook stream of the .xls IN (KIND "rc4",
        "cryptoapi40" or "cryptoapi128") under PASSWORD into the compound
        file OUT, checked by decrypting it with msoffcrypto; KIND "xor" only
        puts in a FILEPASS record of XOR obfuscation under PASSWORD.

    make_fixtures.py --decrypted-workbook IN OUT
        Writes to OUT msoffcrypto's decryption of the Workbook stream of the
        .xls IN under the default password.

    make_fixtures.py --bench-package SIZE OUTDIR
        Writes bench.info and bench.package: a SIZE-byte agile package
        (AES-256, SHA-512) under the default password, for the benchmark.

Randomness is seeded by the fixture's name, so every run writes the same bytes.
"""
import hashlib
import hmac
import io
import os
import random
import struct
import sys
import zipfile
from base64 import b64encode

import msoffcrypto
import olefile
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

DEFAULT_PASSWORD = "VelvetSweatshop"
SEGMENT = 4096
HERE = os.path.dirname(os.path.abspath(__file__))

NS_ENCRYPTION = "http://schemas.microsoft.com/office/2006/encryption"
NS_PASSWORD = "http://schemas.microsoft.com/office/2006/keyEncryptor/password"
NS_CERTIFICATE = "http://schemas.microsoft.com/office/2006/keyEncryptor/certificate"

# The block keys MS-OFFCRYPTO fixes for agile encryption.
BLOCK_VERIFIER_INPUT = bytes([0xFE, 0xA7, 0xD2, 0x76, 0x3B, 0x4B, 0x9E, 0x79])
BLOCK_VERIFIER_VALUE = bytes([0xD7, 0xAA, 0x0F, 0x6D, 0x30, 0x61, 0x34, 0x4E])
BLOCK_KEY_VALUE = bytes([0x14, 0x6E, 0x0B, 0xE7, 0xAB, 0xAC, 0xD0, 0xD6])
BLOCK_HMAC_KEY = bytes([0x5F, 0xB2, 0xAD, 0x01, 0x0C, 0xB9, 0xE1, 0xF6])
BLOCK_HMAC_VALUE = bytes([0xA0, 0x67, 0x7F, 0x02, 0xB2, 0x2C, 0x84, 0x33])

HASHES = {"SHA1": hashlib.sha1, "SHA256": hashlib.sha256, "SHA384": hashlib.sha384, "SHA512": hashlib.sha512}


def aes_cbc(key, iv, data):
    e = Cipher(algorithms.AES(key), modes.CBC(iv)).encryptor()
    return e.update(data) + e.finalize()


def aes_ecb(key, data):
    e = Cipher(algorithms.AES(key), modes.ECB()).encryptor()
    return e.update(data) + e.finalize()


def pad(data, block=16, byte=b"\0"):
    return data + byte * (-len(data) % block)


def fit(data, size, byte):
    """Truncates, or pads with `byte`, to `size` bytes (MS-OFFCRYPTO 2.3.4.11/12)."""
    return data[:size] if len(data) >= size else data + byte * (size - len(data))


# ---------------------------------------------------------------------------
# Plain packages: real ZIP archives (msoffcrypto insists on one) of an exact size.


def plain_package(rng, size):
    def build(data_len, comment):
        out = io.BytesIO()
        with zipfile.ZipFile(out, "w", zipfile.ZIP_STORED) as z:
            z.writestr("[Content_Types].xml", '<?xml version="1.0"?><Types/>')
            z.writestr("xl/workbook.xml", "<workbook/>")
            z.writestr("xl/media/filler.bin", rng.randbytes(data_len))
            z.comment = comment
        return out.getvalue()

    base = len(build(0, b""))
    if size < base:
        raise SystemExit(f"package size {size} below the {base}-byte minimum")
    data_len = max(0, size - base - 100)
    body = build(data_len, b"")
    data = build(data_len, b"c" * (size - len(body)))
    assert len(data) == size, (len(data), size)
    return data


# ---------------------------------------------------------------------------
# Standard encryption (MS-OFFCRYPTO 2.3.4.5 to 2.3.4.9).


def standard_key(password, salt, key_bits):
    h = hashlib.sha1(salt + password.encode("utf-16-le")).digest()
    for i in range(50000):
        h = hashlib.sha1(struct.pack("<I", i) + h).digest()
    h = hashlib.sha1(h + struct.pack("<I", 0)).digest()
    x1 = hashlib.sha1(bytes(b ^ 0x36 for b in h) + b"\x36" * 44).digest()
    x2 = hashlib.sha1(bytes(b ^ 0x5C for b in h) + b"\x5c" * 44).digest()
    return (x1 + x2)[: key_bits // 8]


def standard_encrypt(rng, plain, password, key_bits, major):
    alg_id = {128: 0x660E, 192: 0x660F, 256: 0x6610}[key_bits]
    salt = rng.randbytes(16)
    key = standard_key(password, salt, key_bits)
    csp = "Microsoft Enhanced RSA and AES Cryptographic Provider\0".encode("utf-16-le")
    flags = 0x24  # fCryptoAPI | fAES
    header = struct.pack("<IIiiIIII", flags, 0, alg_id, 0x8004, key_bits, 0x18, 0, 0) + csp
    verifier = rng.randbytes(16)
    verifier_hash = pad(hashlib.sha1(verifier).digest(), 32)
    info = struct.pack("<HHII", major, 2, flags, len(header)) + header
    info += struct.pack("<I", 16) + salt + aes_ecb(key, verifier) + struct.pack("<I", 20)
    info += aes_ecb(key, verifier_hash)
    package = struct.pack("<Q", len(plain)) + aes_ecb(key, pad(plain))
    return info, package


# ---------------------------------------------------------------------------
# Agile encryption (MS-OFFCRYPTO 2.3.4.10 to 2.3.4.15).


def iterated_hash(hash_fn, salt, password, spin):
    h = hash_fn(salt + password.encode("utf-16-le")).digest()
    for i in range(spin):
        h = hash_fn(struct.pack("<I", i) + h).digest()
    return h


def agile_encrypt(rng, plain, password, hash_name, key_bits, spin, certificate_first=False, data_hash_name=None):
    """hash_name is the password key encryptor's hash, data_hash_name
    keyData's (the package's), the same unless given."""
    data_hash_name = data_hash_name or hash_name
    data_hash_fn = HASHES[data_hash_name]
    hash_fn = HASHES[hash_name]
    key_len = key_bits // 8

    key_data_salt = rng.randbytes(16)
    secret_key = rng.randbytes(key_len)

    def iv_for(block_key):
        return fit(data_hash_fn(key_data_salt + block_key).digest(), 16, b"\x36")

    encrypted = bytearray()
    for i in range(0, max(len(plain), 1), SEGMENT):
        segment = plain[i:i + SEGMENT]
        if not segment:
            break
        iv = data_hash_fn(key_data_salt + struct.pack("<I", i // SEGMENT)).digest()[:16]
        encrypted += aes_cbc(secret_key, iv, pad(segment))
    package = struct.pack("<Q", len(plain)) + bytes(encrypted)

    hmac_key = rng.randbytes(data_hash_fn().digest_size)
    hmac_value = hmac.new(hmac_key, package, data_hash_fn).digest()
    enc_hmac_key = aes_cbc(secret_key, iv_for(BLOCK_HMAC_KEY), pad(hmac_key))
    enc_hmac_value = aes_cbc(secret_key, iv_for(BLOCK_HMAC_VALUE), pad(hmac_value))

    pw_salt = rng.randbytes(16)
    h = iterated_hash(hash_fn, pw_salt, password, spin)

    def key_for(block_key):
        # A digest shorter than the key is padded with 0x36 bytes.
        return fit(hash_fn(h + block_key).digest(), key_len, b"\x36")

    verifier_input = rng.randbytes(16)
    enc_verifier_input = aes_cbc(key_for(BLOCK_VERIFIER_INPUT), pw_salt, verifier_input)
    enc_verifier_value = aes_cbc(key_for(BLOCK_VERIFIER_VALUE), pw_salt, pad(hash_fn(verifier_input).digest()))
    enc_key_value = aes_cbc(key_for(BLOCK_KEY_VALUE), pw_salt, pad(secret_key))

    def b64(b):
        return b64encode(b).decode()

    def common(name):
        return (f'saltSize="16" blockSize="16" keyBits="{key_bits}" hashSize="{HASHES[name]().digest_size}" '
                f'cipherAlgorithm="AES" cipherChaining="ChainingModeCBC" hashAlgorithm="{name}"')
    password_attrs = (f'spinCount="{spin}" {common(hash_name)} saltValue="{b64(pw_salt)}" '
                      f'encryptedVerifierHashInput="{b64(enc_verifier_input)}" '
                      f'encryptedVerifierHashValue="{b64(enc_verifier_value)}" '
                      f'encryptedKeyValue="{b64(enc_key_value)}"')
    if certificate_first:
        # A certificate key encryptor ahead of the password one, and the
        # password one under a prefix of its own: only its namespace names it.
        key_encryptors = (
            f'<keyEncryptor uri="{NS_CERTIFICATE}"><c:encryptedKey '
            f'encryptedKeyValue="{b64(rng.randbytes(256))}" x509Certificate="{b64(rng.randbytes(64))}" '
            f'certVerifier="{b64(rng.randbytes(64))}"/></keyEncryptor>'
            f'<keyEncryptor uri="{NS_PASSWORD}"><pw:encryptedKey xmlns:pw="{NS_PASSWORD}" '
            f'{password_attrs}/></keyEncryptor>')
    else:
        key_encryptors = f'<keyEncryptor uri="{NS_PASSWORD}"><p:encryptedKey {password_attrs}/></keyEncryptor>'
    xml = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\r\n'
           f'<encryption xmlns="{NS_ENCRYPTION}" xmlns:p="{NS_PASSWORD}" xmlns:c="{NS_CERTIFICATE}">'
           f'<keyData {common(data_hash_name)} saltValue="{b64(key_data_salt)}"/>'
           f'<dataIntegrity encryptedHmacKey="{b64(enc_hmac_key)}" encryptedHmacValue="{b64(enc_hmac_value)}"/>'
           f'<keyEncryptors>{key_encryptors}</keyEncryptors></encryption>')
    info = struct.pack("<HHI", 4, 4, 0x40) + xml.encode()
    return info, package


# ---------------------------------------------------------------------------
# A minimal compound file writer (MS-CFB version 3, 512-byte sectors, streams
# under 4096 bytes in the mini stream), enough for msoffcrypto and olefile.

ENDOFCHAIN, FREESECT, FATSECT = 0xFFFFFFFE, 0xFFFFFFFF, 0xFFFFFFFD
NOSTREAM = 0xFFFFFFFF


def write_cfb(streams):
    names = sorted(streams, key=lambda n: (len(n), n.upper()))
    mini = bytearray()
    mini_fat = []
    big = []  # (name, first sector index within the big area, data)
    starts = {}
    for n in names:
        data = streams[n]
        if len(data) < 4096:
            first = len(mini) // 64
            count = -(-len(data) // 64)
            mini_fat += [first + k + 1 for k in range(count - 1)] + ([ENDOFCHAIN] if count else [])
            mini += pad(data, 64)
            starts[n] = first if count else ENDOFCHAIN
        else:
            big.append(n)

    def sectors(nbytes):
        return -(-nbytes // 512)

    dir_secs = sectors(128 * (len(names) + 1))
    minifat_secs = sectors(4 * len(mini_fat))
    ministream_secs = sectors(len(mini))
    big_secs = [sectors(len(streams[n])) for n in big]
    fat_secs = 1
    while True:
        total = fat_secs + dir_secs + minifat_secs + ministream_secs + sum(big_secs)
        if -(-total // 128) <= fat_secs:
            break
        fat_secs += 1
    if fat_secs > 109:
        raise SystemExit("compound file too large for the header DIFAT")

    fat = [FREESECT] * (fat_secs * 128)
    pos = 0

    def chain(count):
        nonlocal pos
        first = pos if count else ENDOFCHAIN
        for k in range(count):
            fat[pos + k] = pos + k + 1 if k + 1 < count else ENDOFCHAIN
        pos += count
        return first

    for k in range(fat_secs):
        fat[k] = FATSECT
    pos = fat_secs
    dir_start = chain(dir_secs)
    minifat_start = chain(minifat_secs)
    ministream_start = chain(ministream_secs)
    for n, count in zip(big, big_secs):
        starts[n] = chain(count)

    def entry(name, kind, start, size, child=NOSTREAM, right=NOSTREAM):
        raw = name.encode("utf-16-le") + b"\0\0"
        e = raw.ljust(64, b"\0") + struct.pack("<HBB", len(raw), kind, 1)
        e += struct.pack("<III", NOSTREAM, right, child) + b"\0" * 16 + struct.pack("<I", 0)
        e += b"\0" * 16 + struct.pack("<IQ", start, size)
        assert len(e) == 128
        return e

    # Root's child is the first name; each name's right sibling the next (a
    # valid, if unbalanced, binary tree in the directory's name order).
    directory = entry("Root Entry", 5, ministream_start if mini else ENDOFCHAIN, len(mini),
                      child=1 if names else NOSTREAM)
    for i, n in enumerate(names):
        directory += entry(n, 2, starts[n], len(streams[n]), right=i + 2 if i + 1 < len(names) else NOSTREAM)

    difat = list(range(fat_secs)) + [FREESECT] * (109 - fat_secs)
    header = (bytes.fromhex("D0CF11E0A1B11AE1") + b"\0" * 16 + struct.pack("<HHHHH", 0x3E, 3, 0xFFFE, 9, 6)
              + b"\0" * 6 + struct.pack("<IIIIIIIII", 0, fat_secs, dir_start, 0, 4096,
                                        minifat_start if mini_fat else ENDOFCHAIN, minifat_secs,
                                        ENDOFCHAIN, 0)
              + struct.pack("<109I", *difat))
    assert len(header) == 512
    body = struct.pack(f"<{len(fat)}I", *fat)
    body += pad(directory, 512)
    body += pad(struct.pack(f"<{len(mini_fat)}I", *mini_fat), 512)
    body += pad(bytes(mini), 512)
    for n in big:
        body += pad(streams[n], 512)
    return header + body


# ---------------------------------------------------------------------------


def msoffcrypto_decrypt(cfb_path, password, verify_integrity):
    with open(cfb_path, "rb") as f:
        office = msoffcrypto.OfficeFile(f)
        office.load_key(password=password)
        out = io.BytesIO()
        office.decrypt(out, verify_integrity=verify_integrity)
        return out.getvalue()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def emit(outdir, name, info, package, plain):
    write(os.path.join(outdir, name + ".info"), info)
    write(os.path.join(outdir, name + ".package"), package)
    write(os.path.join(outdir, name + ".fuzz"), struct.pack("<I", len(info)) + info + package)
    if plain is not None:
        write(os.path.join(outdir, name + ".plain"), plain)


# name: (method, password, hash, key bits, spin count, plain size, extras)
FIXTURES = {
    # As Office writes workbooks without a user password: three segments.
    "agile_sha512_default": ("agile", DEFAULT_PASSWORD, "SHA512", 256, 100000, 10001, {}),
    "agile_sha1_password": ("agile", "Quillon-Secret", "SHA1", 128, 1000, 3001, {}),
    # Exactly three whole segments.
    "agile_sha512_multi_password": ("agile", "p\u00e4ssw\u00f6rd \u20ac", "SHA512", 256, 1000, 3 * SEGMENT, {}),
    "agile_sha256_default": ("agile", DEFAULT_PASSWORD, "SHA256", 256, 1000, 5000, {}),
    "agile_sha384_default": ("agile", DEFAULT_PASSWORD, "SHA384", 256, 1000, 4500, {}),
    # keyData names another hash than the password key encryptor: the
    # package's initialisation vectors come from keyData's.
    "agile_mixed_hashes_default": ("agile", DEFAULT_PASSWORD, "SHA1", 128, 1000, 9000, {"data_hash": "SHA512"}),
    "agile_spin0_password": ("agile", "zero", "SHA1", 128, 0, 700, {}),
    "agile_certificate_first_default": ("agile", DEFAULT_PASSWORD, "SHA512", 256, 1000, 2000,
                                        {"certificate_first": True}),
    # SHA-1's 20-byte digest padded to a 32-byte key. msoffcrypto truncates
    # instead of padding and cannot open it: this script's own decryption is
    # the reference (see check_without_oracle).
    "agile_sha1_aes256_default": ("agile", DEFAULT_PASSWORD, "SHA1", 256, 1000, 6000, {"no_oracle": True}),
    # The 24-byte key is stored padded to 32 bytes; msoffcrypto takes all 32
    # as an AES-256 key and cannot open it either.
    "agile_aes192_password": ("agile", "Quillon-Secret", "SHA512", 192, 1000, 4500, {"no_oracle": True}),
    "standard_aes128_default": ("standard", DEFAULT_PASSWORD, None, 128, None, 7777, {"major": 3}),
    "standard_aes256_password": ("standard", "Quillon-Secret", None, 256, None, 2049, {"major": 4}),
}

# The real samples: file in testdata/, password (None: unknown).
SAMPLES = {
    "sample_xlsm_default": ("autostart-encrypt-standardpassword.xlsm", DEFAULT_PASSWORD),
    "sample_docx_userpassword": ("encrypted.docx", None),
}


def check_without_oracle(info, package, password, hash_name, key_bits, plain):
    """Decrypts by MS-OFFCRYPTO's rules, independently of the encryptor above."""
    import re
    xml = info[8:].decode()
    attrs = dict(re.findall(r'(\w+)="([^"]*)"', xml.split("encryptedKey", 1)[1]))
    key_data = dict(re.findall(r'(\w+)="([^"]*)"', xml.split("<keyData", 1)[1].split("/>", 1)[0]))
    from base64 import b64decode
    hash_fn = HASHES[hash_name]
    salt = b64decode(attrs["saltValue"])
    h = iterated_hash(hash_fn, salt, password, int(attrs["spinCount"]))
    k3 = fit(hash_fn(h + BLOCK_KEY_VALUE).digest(), key_bits // 8, b"\x36")
    d = Cipher(algorithms.AES(k3), modes.CBC(salt)).decryptor()
    secret = d.update(b64decode(attrs["encryptedKeyValue"])) + d.finalize()
    secret = secret[:int(key_data["keyBits"]) // 8]
    size = struct.unpack("<Q", package[:8])[0]
    out = b""
    body = package[8:]
    for i in range(0, len(body), SEGMENT):
        iv = hash_fn(b64decode(key_data["saltValue"]) + struct.pack("<I", i // SEGMENT)).digest()[:16]
        d = Cipher(algorithms.AES(secret), modes.CBC(iv)).decryptor()
        out += d.update(body[i:i + SEGMENT]) + d.finalize()
    out = out[:size]
    if out != plain:
        raise SystemExit("reference decryption differs")
    return out


def make_all(outdir):
    os.makedirs(outdir, exist_ok=True)
    for name, (method, password, hash_name, key_bits, spin, size, extras) in FIXTURES.items():
        rng = random.Random(name)
        plain = plain_package(rng, size)
        if method == "agile":
            info, package = agile_encrypt(rng, plain, password, hash_name, key_bits, spin,
                                          extras.get("certificate_first", False), extras.get("data_hash"))
        else:
            info, package = standard_encrypt(rng, plain, password, key_bits, extras["major"])
        cfb = os.path.join(outdir, name + ".cfb")
        write(cfb, write_cfb({"EncryptionInfo": info, "EncryptedPackage": package}))
        if extras.get("no_oracle"):
            expected = check_without_oracle(info, package, password, hash_name, key_bits, plain)
        else:
            # msoffcrypto compares the whole decrypted HMAC value with the
            # digest, so its integrity check only works for digests that fill
            # whole AES blocks.
            integrity = method == "agile" and HASHES[extras.get("data_hash") or hash_name]().digest_size % 16 == 0
            expected = msoffcrypto_decrypt(cfb, password, integrity)
            if expected != plain:
                raise SystemExit(f"{name}: msoffcrypto's decryption differs from the plain package")
        emit(outdir, name, info, package, expected)

    for name, (file_name, password) in SAMPLES.items():
        path = os.path.join(HERE, "testdata", file_name)
        with olefile.OleFileIO(path) as ole:
            info = ole.openstream("EncryptionInfo").read()
            package = ole.openstream("EncryptedPackage").read()
        emit(outdir, name, info, package, msoffcrypto_decrypt(path, password, False) if password else None)


# name: (password, member names of the package)
WORKBOOKS = {
    "wb_macrosheet": (DEFAULT_PASSWORD, ["xl/workbook.xml", "xl/macrosheets/sheet1.xml"]),
    "wb_vba": (DEFAULT_PASSWORD, ["xl/workbook.xml", "xl/vbaProject.bin"]),
    "wb_printer_settings": (DEFAULT_PASSWORD, ["xl/workbook.xml", "xl/printerSettings/printerSettings1.bin"]),
    "wb_external_link": (DEFAULT_PASSWORD, ["xl/workbook.xml", "xl/externalLinks/externalLink1.xml"]),
    "wb_plain": (DEFAULT_PASSWORD, ["xl/workbook.xml", "xl/worksheets/sheet1.xml", "xl/styles.xml"]),
    "doc_vba": (DEFAULT_PASSWORD, ["word/document.xml", "word/vbaProject.bin"]),
    "wb_macrosheet_user_password": ("Quillon-Secret", ["xl/workbook.xml", "xl/macrosheets/sheet1.xml"]),
}


def make_workbooks(outdir):
    os.makedirs(outdir, exist_ok=True)
    for name, (password, members) in WORKBOOKS.items():
        rng = random.Random(name)
        buf = io.BytesIO()
        with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("[Content_Types].xml", '<?xml version="1.0"?><Types/>')
            for m in members:
                z.writestr(m, "<x>" + m + "</x>")
        plain = buf.getvalue()
        info, package = agile_encrypt(rng, plain, password, "SHA512", 256, 100000)
        cfb = os.path.join(outdir, name + ".cfb")
        write(cfb, write_cfb({"EncryptionInfo": info, "EncryptedPackage": package}))
        if msoffcrypto_decrypt(cfb, password, True) != plain:
            raise SystemExit(f"{name}: msoffcrypto's decryption differs from the plain package")


def make_package(method, password, src, out):
    with open(src, "rb") as f:
        plain = f.read()
    rng = random.Random(method + password + str(len(plain)))
    if method == "agile":
        info, package = agile_encrypt(rng, plain, password, "SHA512", 256, 100000)
    else:
        info, package = standard_encrypt(rng, plain, password, 128, 4)
    write(out, write_cfb({"EncryptionInfo": info, "EncryptedPackage": package}))
    if msoffcrypto_decrypt(out, password, method == "agile") != plain:
        raise SystemExit(f"{out}: msoffcrypto's decryption differs from the plain package")


def rc4(key, data):
    s = list(range(256))
    j = 0
    for i in range(256):
        j = (j + s[i] + key[i % len(key)]) % 256
        s[i], s[j] = s[j], s[i]
    i = j = 0
    out = bytearray()
    for b in data:
        i = (i + 1) % 256
        j = (j + s[i]) % 256
        s[i], s[j] = s[j], s[i]
        out.append(b ^ s[(s[i] + s[j]) % 256])
    return bytes(out)


def filepass_body(rng, kind, password):
    """MS-OFFCRYPTO 2.3.6 (RC4) and 2.3.5 (CryptoAPI RC4), block 0's key."""
    pw = password.encode("utf-16-le")
    salt = rng.randbytes(16)
    verifier = rng.randbytes(16)
    if kind == "rc4":
        h0 = hashlib.md5(pw).digest()[:5]
        h1 = hashlib.md5((h0 + salt) * 16).digest()[:5]
        key = hashlib.md5(h1 + struct.pack("<I", 0)).digest()
        enc = rc4(key, verifier + hashlib.md5(verifier).digest())
        return struct.pack("<HHH", 1, 1, 1) + salt + enc
    bits = {"cryptoapi40": 40, "cryptoapi128": 128}[kind]
    h0 = hashlib.sha1(salt + pw).digest()
    key = hashlib.sha1(h0 + struct.pack("<I", 0)).digest()[:bits // 8]
    if bits == 40:
        key += bytes(11)
    enc = rc4(key, verifier + hashlib.sha1(verifier).digest())
    csp = "Microsoft Enhanced Cryptographic Provider v1.0\0".encode("utf-16-le")
    header = struct.pack("<IIIIIIII", 4, 0, 0x6801, 0x8004, bits, 1, 0, 0) + csp
    return (struct.pack("<HHHII", 1, 2, 2, 4, len(header)) + header + struct.pack("<I", 16) + salt + enc[:16] +
            struct.pack("<I", 20) + enc[16:])


# name: (kind, password)
FILEPASSES = {
    "fp_rc4_default": ("rc4", DEFAULT_PASSWORD),
    "fp_rc4_user": ("rc4", "Quillon-Secret"),
    "fp_cryptoapi128_default": ("cryptoapi128", DEFAULT_PASSWORD),
    "fp_cryptoapi128_user": ("cryptoapi128", "Quillon-Secret"),
    "fp_cryptoapi40_default": ("cryptoapi40", DEFAULT_PASSWORD),
    "fp_cryptoapi40_user": ("cryptoapi40", "Quillon-Secret"),
}


def opens(path, password):
    try:
        with open(path, "rb") as f:
            office = msoffcrypto.OfficeFile(f)
            office.load_key(password=password)
            office.decrypt(io.BytesIO())
        return True
    except Exception:
        return False


def make_filepasses(outdir):
    os.makedirs(outdir, exist_ok=True)
    for name, (kind, password) in FILEPASSES.items():
        body = filepass_body(random.Random(name), kind, password)
        bof = struct.pack("<HH", 0x0809, 16) + struct.pack("<HHHHII", 0x0600, 5, 0x3267, 0x07CD, 0x000180C1, 0x0206)
        eof = struct.pack("<HH", 0x000A, 0)
        workbook = bof + struct.pack("<HH", 0x002F, len(body)) + body + eof + bytes(4096)
        path = os.path.join(outdir, name + ".xls")
        write(path, write_cfb({"Workbook": workbook}))
        if not opens(path, password):
            raise SystemExit(f"{name}: msoffcrypto does not open it with its password")
        write(os.path.join(outdir, name + ".body"), body)
        write(os.path.join(outdir, name + ".default"), b"1" if opens(path, DEFAULT_PASSWORD) else b"0")


def block_key(kind, password, salt, block):
    """The RC4 key of a 1024-byte block of an encrypted workbook stream."""
    pw = password.encode("utf-16-le")
    if kind == "rc4":
        h0 = hashlib.md5(pw).digest()[:5]
        h1 = hashlib.md5((h0 + salt) * 16).digest()[:5]
        return hashlib.md5(h1 + struct.pack("<I", block)).digest()
    bits = {"cryptoapi40": 40, "cryptoapi128": 128}[kind]
    h0 = hashlib.sha1(salt + pw).digest()
    key = hashlib.sha1(h0 + struct.pack("<I", block)).digest()[:bits // 8]
    return key + bytes(11) if bits == 40 else key


CLEAR_RECORDS = {0x0809, 0x002F, 0x0194, 0x0195, 0x00E1, 0x0196, 0x0138}


def xor_verifier(password):
    """The password verifier of XOR obfuscation, method 1."""
    v = 0
    for c in reversed(password.encode("latin-1")):
        v = ((((v >> 14) & 1) | ((v << 1) & 0x7FFF)) ^ c) & 0xFFFF
    v = ((((v >> 14) & 1) | ((v << 1) & 0x7FFF)) ^ len(password)) & 0xFFFF
    return v ^ 0xCE4B


def encrypt_workbook(kind, password, src, out):
    """Puts a FILEPASS record after the globals' BOF of the Workbook stream
    of the compound file SRC (the sheets' offsets moved along), encrypts the
    stream as Excel does (by position, a key per 1024 bytes; record headers,
    a few records and each sheet's offset in the clear) and writes it
    alone in the compound file OUT; msoffcrypto must decrypt it back."""
    workbook = olefile.OleFileIO(src).openstream("Workbook").read()
    if kind == "xor":
        # A FILEPASS record of XOR obfuscation and the records' bodies
        # scrambled (msoffcrypto does not undo the obfuscation, so there is
        # no oracle of it; the engine reads neither).
        body = struct.pack("<HHH", 0, 0, xor_verifier(password))
        bof_end = 4 + struct.unpack_from("<H", workbook, 2)[0]
        plain = bytearray(workbook[bof_end:])
        at = 0
        while at + 4 <= len(plain):
            num, size = struct.unpack_from("<HH", plain, at)
            if num not in CLEAR_RECORDS:
                for i in range(at + 4 + (4 if num == 0x0085 else 0), min(at + 4 + size, len(plain))):
                    plain[i] ^= 0xA5
            at += 4 + size
        write(out, write_cfb({"Workbook": workbook[:bof_end] + struct.pack("<HH", 0x002F, 6) + body + plain}))
        return
    body = filepass_body(random.Random(kind + password + str(len(workbook))), kind, password)
    salt = body[6:22] if kind == "rc4" else body[14 + struct.unpack_from("<I", body, 10)[0] + 4:][:16]
    grow = 4 + len(body)
    bof_end = 4 + struct.unpack_from("<H", workbook, 2)[0]
    plain = bytearray(workbook[:bof_end] + struct.pack("<HH", 0x002F, len(body)) + body + workbook[bof_end:])
    at = 0
    while at + 4 <= len(plain):
        num, size = struct.unpack_from("<HH", plain, at)
        if num == 0x0085:
            struct.pack_into("<I", plain, at + 4, struct.unpack_from("<I", plain, at + 4)[0] + grow)
        at += 4 + size
    clear = bytearray(len(plain))  # 1 where a byte stays as it is
    at = 0
    while at + 4 <= len(plain):
        num, size = struct.unpack_from("<HH", plain, at)
        kept = size if num in CLEAR_RECORDS else 4 if num == 0x0085 else 0
        clear[at:at + 4 + min(kept, size)] = b"\1" * len(clear[at:at + 4 + min(kept, size)])
        at += 4 + size
    encrypted = bytearray(plain)
    for block in range(0, len(plain), 1024):
        stream = rc4(block_key(kind, password, salt, block // 1024), bytes(1024))
        for i in range(block, min(block + 1024, len(plain))):
            if not clear[i]:
                encrypted[i] ^= stream[i - block]
    write(out, write_cfb({"Workbook": bytes(encrypted)}))
    with open(out, "rb") as f:
        office = msoffcrypto.OfficeFile(f)
        office.load_key(password=password)
        dec = io.BytesIO()
        office.decrypt(dec)
    # msoffcrypto blanks the FILEPASS record it undid.
    want = bytearray(plain)
    want[bof_end:bof_end + grow] = struct.pack("<HH", 0, len(body)) + bytes(len(body))
    got = olefile.OleFileIO(io.BytesIO(dec.getvalue())).openstream("Workbook").read()
    if got != bytes(want):
        raise SystemExit(f"{out}: msoffcrypto's decryption differs from the plain stream")


def decrypted_workbook(src, out):
    """msoffcrypto's decryption, under the default password, of the Workbook
    stream of SRC, written to OUT."""
    with open(src, "rb") as f:
        office = msoffcrypto.OfficeFile(f)
        office.load_key(password=DEFAULT_PASSWORD)
        dec = io.BytesIO()
        office.decrypt(dec)
    write(out, olefile.OleFileIO(io.BytesIO(dec.getvalue())).openstream("Workbook").read())


def make_bench(size, outdir):
    os.makedirs(outdir, exist_ok=True)
    rng = random.Random("bench")
    plain = rng.randbytes(size)
    info, package = agile_encrypt(rng, plain, DEFAULT_PASSWORD, "SHA512", 256, 100000)
    write(os.path.join(outdir, "bench.info"), info)
    write(os.path.join(outdir, "bench.package"), package)
    write(os.path.join(outdir, "bench.plain"), plain)


def main(argv):
    if len(argv) == 4 and argv[1] == "--bench-package":
        make_bench(int(argv[2]), argv[3])
    elif len(argv) == 6 and argv[1] == "--package":
        make_package(argv[2], argv[3], argv[4], argv[5])
    elif len(argv) == 6 and argv[1] == "--encrypt-workbook":
        encrypt_workbook(argv[2], argv[3], argv[4], argv[5])
    elif len(argv) == 4 and argv[1] == "--decrypted-workbook":
        decrypted_workbook(argv[2], argv[3])
    elif len(argv) == 3 and argv[1] == "--filepass":
        make_filepasses(argv[2])
    elif len(argv) == 3 and argv[1] == "--workbooks":
        make_workbooks(argv[2])
    elif len(argv) == 2:
        make_all(argv[1])
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
