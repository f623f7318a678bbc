// Reader and writer of the registry export format, the text form in which the Linux registry store
// keeps each hive and in which the host exports the store:
//
//   Windows Registry Editor Version 5.00
//
//   [HKEY_CURRENT_USER\Software\Norvale\Mira5\Tonavex]
//   "Scale"=dword:00000064
//   @="default value"
//   "Path"="C:\\Media\\\"quoted\""
//   "Blob"=hex:01,02,03
//   "List"=hex(7):61,00,00,00,00,00
//
// Strings in double quotes escape \ and " with a backslash. REG_SZ data that is a plain terminated
// line of text is written as a quoted string, any other string data as hex(1), hex(2) or hex(7).
// In hex(1), hex(2) and hex(7) the bytes are UTF-16LE, as a Windows registry imports them; the
// module's strings are bytes, which are taken as UTF-8, and a byte that is not part of a valid UTF-8
// sequence travels as the code unit U+DC80 + byte, so every byte string survives the round trip.
// The writer uses CRLF line ends and wraps long hex lists with a trailing backslash; the reader
// accepts CRLF or LF, a UTF-8 or UTF-16LE byte order mark, comment lines starting with ';', key
// deletions [-KEY] and value deletions "name"=-, and also reads "REGEDIT4" text (whose hex(n) data
// are plain bytes).
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include "reg_tree.h"

namespace fx::platform {

inline constexpr char kRegExportHeader[] = "Windows Registry Editor Version 5.00";

// Root key names as they appear in the text.
inline constexpr char kClassesRootName[] = "HKEY_CLASSES_ROOT";
inline constexpr char kCurrentUserName[] = "HKEY_CURRENT_USER";
inline constexpr char kLocalMachineName[] = "HKEY_LOCAL_MACHINE";

struct RegDocument {
  // The root keys named in the text, by their upper-case names.
  std::map<std::string, RegNode, NameLess> roots;
};

struct RegParseError {
  size_t line = 0;  // 1-based line of the first error
  std::string message;
};

// Parses `text` into `document` (which is cleared first). False for text that is not in the
// format; then `error`, when given, tells where. A key or value name holding a line break (a bare
// carriage return inside a line) is refused, as the writer cannot give it back. Throws only
// std::bad_alloc.
bool ParseRegText(std::string_view text, RegDocument* document, RegParseError* error = nullptr);

// Writes `document` as version 5.00 text: each root, then every key below it in sorted order, a
// section per key (a root only when it holds values), values in their stored order. False, with
// `text` unspecified, when a key or value name holds a line break, which the format cannot carry.
// Throws only std::bad_alloc.
bool WriteRegText(const RegDocument& document, std::string* text);

// The same for a single root.
bool WriteRegText(std::string_view rootName, const RegNode& root, std::string* text);

}  // namespace fx::platform
