// AES (FIPS-197) block cipher context with ECB and CBC chaining and PKCS#7 padding.
// Every padded call starts its chain from the IV given to MakeKey, so each buffer is an
// independent message.
#pragma once

#include <cstddef>
#include <cstdint>

enum AesMode { AES_MODE_ECB = 0, AES_MODE_CBC = 1, AES_MODE_CFB = 2 };
enum AesDirection { AES_ENCRYPT = 0, AES_DECRYPT = 1 };
enum AesKeySize { AES_KEY_128 = 0, AES_KEY_192 = 1, AES_KEY_256 = 2 };

enum AesResult {
    AES_OK = 0,
    AES_ERR_MODE = -1,       // mode not supported
    AES_ERR_DIRECTION = -2,  // direction other than 0 or 1
    AES_ERR_KEY_SIZE = -3,   // key-size code other than 0, 1, 2
    AES_ERR_NO_KEY = -4,     // no key given
    AES_ERR_NOT_KEYED = -5,  // not keyed (or, for encryption, keyed for decryption)
    AES_ERR_WRONG_DIR = -6,  // keyed for encryption but asked to decrypt
    AES_ERR_CORRUPTED = -7,  // length not a multiple of 16, or bad padding
};

// Switches every context to the portable block functions (or back); true when the
// processor has the AES instructions. For tests; a context keyed in one setting must be
// used in the same setting.
bool AesUsePortableForTesting(bool portable);

class AesCipher {
public:
    AesCipher();
    ~AesCipher();
    AesCipher(const AesCipher&) = default;
    AesCipher& operator=(const AesCipher&) = default;

    // mode 0-2, direction 0/1, key-size code 0/1/2 for 16/24/32 key bytes; iv of 16 bytes
    // or nullptr for zeros. 0 on success, else a negative code above.
    int MakeKey(int mode, int direction, const uint8_t* key, int keySizeCode, const uint8_t* iv);

    // Writes 16 x (length / 16 + 1) bytes (output must hold length + 16); 0 for no input.
    int EncryptPadded(const uint8_t* input, int length, uint8_t* output);
    // Writes the plain bytes (output must hold length bytes) and returns their count.
    int DecryptPadded(const uint8_t* input, int length, uint8_t* output);

    bool IsKeyed() const { return state_ == 0; }

private:
    void EncryptBlocksEcb(const uint8_t* in, uint8_t* out, size_t blocks) const;
    void DecryptBlocksEcb(const uint8_t* in, uint8_t* out, size_t blocks) const;
    void EncryptCbc(const uint8_t* in, uint8_t* out, size_t blocks, uint8_t chain[16]) const;
    void DecryptCbc(const uint8_t* in, uint8_t* out, size_t blocks) const;

    int state_ = 1;  // 0 keyed, 1 not keyed
    int mode_ = 0;
    int direction_ = 0;
    int rounds_ = 0;
    alignas(16) uint8_t iv_[16] = {};
    alignas(16) uint8_t schedule_[15 * 16] = {};  // encryption or decryption round keys
};
