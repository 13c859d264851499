// TCrypto: everything around a block cipher. It takes its input from a file, a memory buffer or a
// string, runs ECB, CBC or full-block CFB over a descendant's block operations, keeps the IV and
// wipes the key when it is freed. The descendant supplies the block length, the key set-up and
// the two block operations.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

enum TSourceType : uint8_t { SourceFile, SourceByteArray, SourceString };
enum TCipherMode : uint8_t { ECBMode, CBCMode, CFBMode };

class TCrypto {
 public:
  TCrypto(const TCrypto&) = delete;
  TCrypto& operator=(const TCrypto&) = delete;
  // Frees the IV buffer and overwrites the stored Key with zero bytes.
  virtual ~TCrypto();

  // skip 0: set the key up (and in CBC and CFB load the IV from IVector, making a random one when
  // it is empty) before processing. Any other value: go on with the key schedule and the IV state
  // the previous call left, so CBC and CFB chain across calls. The result goes to OutputBuffer
  // (byte array, string) or to OutputFilePath (file); afterwards InputLength holds the output
  // length (in ECB and CBC the input rounded up to whole blocks, padded with zero bytes).
  // File failures raise EInOutError. Inputs longer than 4096 bytes are processed in pieces, with
  // the same result as in one piece; more than 65528 bytes raise Exception.
  void Encrypt(uint8_t skip);
  // The same for decryption. With SourceString it does nothing at all.
  void Decrypt(uint8_t skip);

  uint8_t BlockSize() const { return blockSize_; }

  // The key; its characters, taken as 8-bit codes, are the key bytes.
  std::string Key;
  TSourceType InputType = SourceFile;
  std::string InputFilePath;
  std::string OutputFilePath;
  std::string InputString;
  // Input bytes; after an ECB or CBC call the padded length, which is also the output length.
  uint16_t InputLength = 0;
  TCipherMode CipherMode = ECBMode;
  // The IV as text: its first BlockSize characters are the IV bytes (missing ones count as zero
  // bytes). Filled with BlockSize random printable characters (codes 33 to 125) when empty at a
  // CBC or CFB call with skip 0; the caller reads it back to decrypt.
  std::string IVector;

  // Borrowed buffers for SourceByteArray (input and output) and SourceString (output). The output
  // needs room for InputLength rounded up to a multiple of BlockSize. Input and output may be the
  // same buffer. File processing points both at the internal buffer.
  const void* InputBuffer = nullptr;
  void* OutputBuffer = nullptr;

  static constexpr size_t MaxPiece = 4096;

 protected:
  // blockSize: 1 to 64.
  explicit TCrypto(uint8_t blockSize);

  // In place on the first BlockSize bytes of BlockBuffer.
  virtual void EncipherBlock() = 0;
  virtual void DecipherBlock() = 0;
  // Prepares the cipher from Key (which it may change).
  virtual void SetupKey() = 0;
  // InputLength bytes of DataBuffer into OutputBuffer, by CipherMode.
  virtual void EncipherData();
  virtual void DecipherData();

  // Whole blocks from in to out (which may be the same address) in ECB; the default goes block
  // by block through BlockBuffer, a descendant may do it faster with the same result.
  virtual void EncipherBlocks(const uint8_t* in, uint8_t* out, size_t blocks);
  virtual void DecipherBlocks(const uint8_t* in, uint8_t* out, size_t blocks);

  uint8_t DataBuffer[MaxPiece + 64] = {};
  uint8_t BlockBuffer[65] = {};
  std::unique_ptr<uint8_t[]> IVBuffer;

 private:
  void PrepareCipher(uint8_t skip);
  void LoadIV();
  void MakeRandomIV();
  void EnsureIVBuffer();
  void Process(bool encrypt);
  void ProcessBytes(bool encrypt, const uint8_t* input, size_t length);
  void ProcessFile(bool encrypt);
  void PadToBlocks();
  void EncryptECB();
  void DecryptECB();
  void EncryptCBC();
  void DecryptCBC();
  void EncryptCFB();
  void DecryptCFB();
  void ShiftIV(const uint8_t* cipherText, size_t n);

  uint8_t blockSize_;
};
