/*
 * Words an item's kind for messages and unpacks the three timestamp payloads.
 */
#include "data/msgpackreader.h"

namespace db {

const char* MsgPackItem::KindName(Kind k) {
  switch (k) {
    case Kind::kNil:
      return "nil";
    case Kind::kBoolean:
      return "a Boolean";
    case Kind::kInteger:
      return "an integer";
    case Kind::kFloat:
      return "a float";
    case Kind::kStr:
      return "a str";
    case Kind::kBin:
      return "a bin";
    case Kind::kExt:
      return "an ext";
    case Kind::kArray:
      return "an array";
    case Kind::kMap:
      return "a map";
  }
  return "an item";
}

bool DecodeTimestamp(const MsgPackItem& ext, int64_t& seconds, uint32_t& nanoseconds) {
  switch (ext.size) {
    case 4:
      seconds = LoadBigEndian32(ext.data);
      nanoseconds = 0;
      break;
    case 8: {
      const uint64_t both = LoadBigEndian64(ext.data);
      // The top 30 bits are nanoseconds and the low 34 seconds.
      nanoseconds = static_cast<uint32_t>(both >> 34);
      seconds = static_cast<int64_t>(both & ((uint64_t{1} << 34) - 1));
      break;
    }
    case 12:
      nanoseconds = LoadBigEndian32(ext.data);
      seconds = static_cast<int64_t>(LoadBigEndian64(ext.data + 4));
      break;
    default:
      return false;
  }
  // Thirty bits reach 1073741823, so even the 8-byte form can exceed a second. The outputs are
  // already written when this gives false; callers must look at the result first.
  return nanoseconds < 1000000000u;
}

}  // namespace db
