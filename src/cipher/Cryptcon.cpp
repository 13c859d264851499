/*
 * The driving half of TCrypto: Encrypt and Decrypt call PrepareCipher for key set-up and IV
 * loading, then Process, which takes the input by InputType and feeds it through DataBuffer in
 * pieces of at most MaxPiece bytes. Each piece goes to EncipherData or DecipherData, which pick
 * the ECB, CBC or CFB routine by CipherMode; these call the descendant's block operations through
 * BlockBuffer. IVBuffer is the chaining state shared by every piece and, with a nonzero skip, by
 * later calls. InputLength carries a piece's input length in and its output length out.
 */
#include "cipher/Cryptcon.h"

#include <string.h>  // explicit_bzero

#include <algorithm>
#include <cstring>
#include <random>

#include "platform/files.h"
#include "platform/sysutils.h"

namespace {
// The padded length must still fit InputLength.
constexpr size_t kMaxInput = 65528;
}  // namespace

// Clamping to 1..64 keeps every block within the 64 spare bytes of DataBuffer, the 65 bytes of
// BlockBuffer and the 64-byte segment buffers of CFB.
TCrypto::TCrypto(uint8_t blockSize) : blockSize_(std::clamp<uint8_t>(blockSize, 1, 64)) {}

TCrypto::~TCrypto() {
  IVBuffer.reset();
  // explicit_bzero, because a plain store into a string about to be freed may be optimised away.
  if (!Key.empty()) explicit_bzero(Key.data(), Key.size());
}

void TCrypto::Encrypt(uint8_t skip) {
  PrepareCipher(skip);
  Process(true);
}

void TCrypto::Decrypt(uint8_t skip) {
  if (InputType == SourceString) return;  // strings are only ever encrypted
  PrepareCipher(skip);
  Process(false);
}

// ECB never touches the IV; with skip 0 the key is always set up, but the IV is reloaded only for
// the chaining modes.
void TCrypto::PrepareCipher(uint8_t skip) {
  if (skip != 0) {
    // A chained call without a set-up before it still needs an IV to chain from.
    if (CipherMode != ECBMode && !IVBuffer) LoadIV();
    return;
  }
  SetupKey();
  if (CipherMode == CBCMode || CipherMode == CFBMode) LoadIV();
}

void TCrypto::EnsureIVBuffer() {
  if (!IVBuffer) IVBuffer.reset(new uint8_t[blockSize_]());
}

// A short IVector is padded with zero bytes and a long one is cut: with block size 8, "abc" gives
// the bytes a, b, c and five zeros.
void TCrypto::LoadIV() {
  if (IVector.empty()) MakeRandomIV();
  EnsureIVBuffer();
  size_t n = std::min<size_t>(IVector.size(), blockSize_);
  std::memcpy(IVBuffer.get(), IVector.data(), n);
  std::memset(IVBuffer.get() + n, 0, blockSize_ - n);
}

void TCrypto::MakeRandomIV() {
  std::random_device device;
  // 33 + 0..92 gives character codes 33 to 125, so the IV stays printable text.
  std::uniform_int_distribution<int> code(0, 92);
  IVector.clear();
  for (int i = 0; i < blockSize_; ++i) IVector += static_cast<char>(33 + code(device));
}

void TCrypto::Process(bool encrypt) {
  switch (InputType) {
    case SourceFile:
      ProcessFile(encrypt);
      break;
    case SourceByteArray:
      ProcessBytes(encrypt, static_cast<const uint8_t*>(InputBuffer), InputLength);
      break;
    case SourceString: {
      // The length is checked before the copy, so an oversized string allocates nothing.
      if (InputString.size() > kMaxInput) throw Exception("Cipher input too long");
      // A temporary copy serves as the input, as the caller's string may change meanwhile.
      std::unique_ptr<char[]> copy(new char[InputString.size() + 1]);
      std::memcpy(copy.get(), InputString.c_str(), InputString.size() + 1);
      InputBuffer = copy.get();
      ProcessBytes(encrypt, reinterpret_cast<const uint8_t*>(copy.get()), InputString.size());
      InputBuffer = nullptr;  // the copy is gone; never leave the address dangling
      break;
    }
  }
}

// Copying into DataBuffer first lets InputBuffer and OutputBuffer be the same memory, and leaves
// room for padding past the input.
void TCrypto::ProcessBytes(bool encrypt, const uint8_t* input, size_t length) {
  if (length > kMaxInput) throw Exception("Cipher input too long");
  if (length <= MaxPiece) {
    InputLength = static_cast<uint16_t>(length);
    if (length > 0) std::memcpy(DataBuffer, input, length);
    if (encrypt)
      EncipherData();
    else
      DecipherData();
    return;
  }
  // Pieces of 4096 bytes are whole blocks, so the chaining runs on exactly as in one piece.
  void* const output = OutputBuffer;
  size_t done = 0, written = 0;
  while (done < length) {
    size_t piece = std::min(MaxPiece, length - done);
    std::memcpy(DataBuffer, input + done, piece);
    InputLength = static_cast<uint16_t>(piece);
    // Each piece writes after the bytes already produced; OutputBuffer is put back at the end.
    OutputBuffer = static_cast<uint8_t*>(output) + written;
    if (encrypt)
      EncipherData();
    else
      DecipherData();
    done += piece;
    // InputLength is the padded length here. With block size 8 and 5001 bytes, the first piece
    // gives 4096 and the second 905 padded to 912, so InputLength ends as 5008.
    written += InputLength;
  }
  OutputBuffer = output;
  InputLength = static_cast<uint16_t>(written);
}

void TCrypto::ProcessFile(bool encrypt) {
  THandle in(CreateFile(InputFilePath, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
  if (!in.Valid()) RaiseInOutError(static_cast<int>(GetLastError()));
  // The output must never be created over the input: the input is held without write sharing,
  // and the same name is refused before anything is created.
  if (SameText(ExpandFileName(InputFilePath), ExpandFileName(OutputFilePath)) ||
      HostPathOf(InputFilePath) == HostPathOf(OutputFilePath))
    RaiseInOutError(ERROR_SHARING_VIOLATION);
  THandle out(CreateFile(OutputFilePath, GENERIC_WRITE, 0, CREATE_ALWAYS));
  if (!out.Valid()) RaiseInOutError(static_cast<int>(GetLastError()));
  for (;;) {
    DWORD got = 0;
    // Input and output are both DataBuffer, so each piece is enciphered in place before it is
    // written.
    if (!ReadFile(in.Get(), DataBuffer, static_cast<DWORD>(MaxPiece), got))
      RaiseInOutError(static_cast<int>(GetLastError()));
    InputLength = static_cast<uint16_t>(got);
    InputBuffer = DataBuffer;
    OutputBuffer = DataBuffer;
    if (encrypt)
      EncipherData();
    else
      DecipherData();
    // An input that is a whole number of pieces ends with a zero-byte read, which produces nothing
    // to write.
    if (InputLength > 0) {
      DWORD written = 0;
      // A short write is a full disk: said so rather than leaving a truncated output unnoticed.
      if (!WriteFile(out.Get(), DataBuffer, InputLength, written))
        RaiseInOutError(static_cast<int>(GetLastError()));
      if (written < InputLength) RaiseInOutError(ERROR_DISK_FULL);
    }
    // A read shorter than MaxPiece marks the end of the input.
    if (got < MaxPiece) break;
  }
  // Both handles are closed before anything is raised. The input's error is saved first because
  // closing the output would overwrite GetLastError; an output close failure is reported in
  // preference.
  const bool closedIn = in.Close();
  const DWORD inError = closedIn ? 0 : GetLastError();
  if (!out.Close()) RaiseInOutError(static_cast<int>(GetLastError()));
  if (!closedIn) RaiseInOutError(static_cast<int>(inError));
}

void TCrypto::EncipherData() {
  switch (CipherMode) {
    case ECBMode: EncryptECB(); break;
    case CBCMode: EncryptCBC(); break;
    case CFBMode: EncryptCFB(); break;
  }
}

void TCrypto::DecipherData() {
  switch (CipherMode) {
    case ECBMode: DecryptECB(); break;
    case CBCMode: DecryptCBC(); break;
    case CFBMode: DecryptCFB(); break;
  }
}

// Zero bytes fill up to the next block boundary: 13 bytes with block size 8 become 16, with bytes
// 13 to 15 zero. The 64 spare bytes of DataBuffer hold the padding.
void TCrypto::PadToBlocks() {
  while (InputLength % blockSize_ != 0) DataBuffer[InputLength++] = 0;
}

void TCrypto::EncipherBlocks(const uint8_t* in, uint8_t* out, size_t blocks) {
  for (size_t b = 0; b < blocks; ++b, in += blockSize_, out += blockSize_) {
    std::memcpy(BlockBuffer, in, blockSize_);
    EncipherBlock();
    std::memcpy(out, BlockBuffer, blockSize_);
  }
}

void TCrypto::DecipherBlocks(const uint8_t* in, uint8_t* out, size_t blocks) {
  for (size_t b = 0; b < blocks; ++b, in += blockSize_, out += blockSize_) {
    std::memcpy(BlockBuffer, in, blockSize_);
    DecipherBlock();
    std::memcpy(out, BlockBuffer, blockSize_);
  }
}

void TCrypto::EncryptECB() {
  PadToBlocks();
  if (InputLength == 0) return;
  EncipherBlocks(DataBuffer, static_cast<uint8_t*>(OutputBuffer), InputLength / blockSize_);
}

void TCrypto::DecryptECB() {
  PadToBlocks();
  if (InputLength == 0) return;
  DecipherBlocks(DataBuffer, static_cast<uint8_t*>(OutputBuffer), InputLength / blockSize_);
}

// Each plaintext block is XORed with the previous ciphertext block (the IV for the first) before
// enciphering, and its ciphertext becomes the next IV.
void TCrypto::EncryptCBC() {
  PadToBlocks();
  EnsureIVBuffer();
  uint8_t* out = static_cast<uint8_t*>(OutputBuffer);
  for (size_t i = 0; i < InputLength; i += blockSize_) {
    for (size_t k = 0; k < blockSize_; ++k) BlockBuffer[k] = DataBuffer[i + k] ^ IVBuffer[k];
    EncipherBlock();
    std::memcpy(IVBuffer.get(), BlockBuffer, blockSize_);
    std::memcpy(out + i, BlockBuffer, blockSize_);
  }
}

// The ciphertext goes into IVBuffer before the plaintext is written, because in file mode the
// output is DataBuffer itself and would overwrite it.
void TCrypto::DecryptCBC() {
  PadToBlocks();
  EnsureIVBuffer();
  uint8_t* out = static_cast<uint8_t*>(OutputBuffer);
  for (size_t i = 0; i < InputLength; i += blockSize_) {
    std::memcpy(BlockBuffer, DataBuffer + i, blockSize_);
    DecipherBlock();
    for (size_t k = 0; k < blockSize_; ++k) BlockBuffer[k] ^= IVBuffer[k];
    std::memcpy(IVBuffer.get(), DataBuffer + i, blockSize_);
    std::memcpy(out + i, BlockBuffer, blockSize_);
  }
}

// With block size 8 and n 3, bytes 3 to 7 move to 0 to 4 and the three new bytes fill 5 to 7.
// Called only with n below the block size.
void TCrypto::ShiftIV(const uint8_t* cipherText, size_t n) {
  // Register moves n bytes towards its front; the n new ciphertext bytes fill its end.
  std::memmove(IVBuffer.get(), IVBuffer.get() + n, blockSize_ - n);
  std::memcpy(IVBuffer.get() + blockSize_ - n, cipherText, n);
}

// CFB pads nothing, so the output is exactly as long as the input; a short final segment shifts
// the register instead of replacing it.
void TCrypto::EncryptCFB() {
  EnsureIVBuffer();
  uint8_t* out = static_cast<uint8_t*>(OutputBuffer);
  uint8_t segment[64];
  for (size_t i = 0; i < InputLength;) {
    size_t n = std::min<size_t>(blockSize_, InputLength - i);
    std::memcpy(BlockBuffer, IVBuffer.get(), blockSize_);
    EncipherBlock();
    for (size_t k = 0; k < n; ++k) segment[k] = DataBuffer[i + k] ^ BlockBuffer[k];
    std::memcpy(out + i, segment, n);
    if (n == blockSize_)
      std::memcpy(IVBuffer.get(), segment, n);
    else
      ShiftIV(segment, n);
    i += n;
  }
}

// CFB decryption also uses EncipherBlock, since the keystream comes from enciphering the register.
void TCrypto::DecryptCFB() {
  EnsureIVBuffer();
  uint8_t* out = static_cast<uint8_t*>(OutputBuffer);
  uint8_t segment[64];
  for (size_t i = 0; i < InputLength;) {
    size_t n = std::min<size_t>(blockSize_, InputLength - i);
    std::memcpy(BlockBuffer, IVBuffer.get(), blockSize_);
    EncipherBlock();
    // Taken before the output is written, as the output may be the same memory as DataBuffer.
    std::memcpy(segment, DataBuffer + i, n);  // the ciphertext is the feedback
    if (n == blockSize_)
      std::memcpy(IVBuffer.get(), segment, n);
    else
      ShiftIV(segment, n);
    for (size_t k = 0; k < n; ++k) out[i + k] = segment[k] ^ BlockBuffer[k];
    i += n;
  }
}
