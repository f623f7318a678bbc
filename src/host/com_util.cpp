/*
 * Formats a result code as hex first, then looks for its name in a fixed table, so even an
 * unlisted code yields readable text.
 */
#include "host/com_util.h"

#include <cstdio>

namespace fx::host {

std::string HresultText(HRESULT hr) {
  struct Name {
    HRESULT code;
    const char* name;
  };
  // Searched in order and the first match wins, so a code listed twice would show its earlier
  // name.
  static const Name kNames[] = {
      {S_OK, "S_OK"},
      {S_FALSE, "S_FALSE"},
      {E_NOTIMPL, "E_NOTIMPL"},
      {E_NOINTERFACE, "E_NOINTERFACE"},
      {E_POINTER, "E_POINTER"},
      {E_FAIL, "E_FAIL"},
      {E_UNEXPECTED, "E_UNEXPECTED"},
      {E_OUTOFMEMORY, "E_OUTOFMEMORY"},
      {E_INVALIDARG, "E_INVALIDARG"},
      {E_ACCESSDENIED, "E_ACCESSDENIED"},
      {CLASS_E_NOAGGREGATION, "CLASS_E_NOAGGREGATION"},
      {CLASS_E_CLASSNOTAVAILABLE, "CLASS_E_CLASSNOTAVAILABLE"},
      {DMO_E_INVALIDSTREAMINDEX, "DMO_E_INVALIDSTREAMINDEX"},
      {DMO_E_INVALIDTYPE, "DMO_E_INVALIDTYPE"},
      {DMO_E_TYPE_NOT_SET, "DMO_E_TYPE_NOT_SET"},
      {DMO_E_NOTACCEPTING, "DMO_E_NOTACCEPTING"},
      {DMO_E_TYPE_NOT_ACCEPTED, "DMO_E_TYPE_NOT_ACCEPTED"},
      {DMO_E_NO_MORE_ITEMS, "DMO_E_NO_MORE_ITEMS"},
  };
  // "0x", eight digits and the terminator need 11 bytes, so nothing is cut off.
  char value[16];
  std::snprintf(value, sizeof value, "0x%08X", static_cast<unsigned>(hr));
  for (const Name& n : kNames) {
    if (n.code == hr) return std::string(n.name) + " (" + value + ")";
  }
  // For example, 0x80004004 is not in the table and gives "HRESULT 0x80004004".
  return std::string("HRESULT ") + value;
}

}  // namespace fx::host
