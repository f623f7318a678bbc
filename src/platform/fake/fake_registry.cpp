/*
 * Wraps another registry, recording calls with readable paths and results, and can answer chosen
 * calls with scripted failures. An operation first describes itself and asks Intercept, under the
 * lock, whether to fail; if not, it calls the inner registry unlocked, then locks again to record
 * the outcome. Opened handles are mapped to their paths so that later calls on them can be
 * described and matched. Transact alone goes straight through, without a record or a scripted
 * failure of its own.
 */
#include "fake_registry.h"

#include <algorithm>
#include <utility>

namespace fx::platform {
namespace {

// Null means that the key is not one of these roots, and PathOf then looks it up among the opened
// handles.
const char* RootName(RegKey key) {
  switch (key) {
    case kHkeyClassesRoot:
      return "HKEY_CLASSES_ROOT";
    case kHkeyCurrentUser:
      return "HKEY_CURRENT_USER";
    case kHkeyLocalMachine:
      return "HKEY_LOCAL_MACHINE";
    default:
      return nullptr;
  }
}

}  // namespace

// inner_ is bound to the object that own_ holds, so own_ must be initialised first, which depends
// on the order of their declarations.
FakeRegistry::FakeRegistry() : own_(std::make_unique<LinuxMemoryRegistry>()), inner_(*own_) {}

// The given registry is borrowed and must outlive this object.
FakeRegistry::FakeRegistry(Registry& inner) : inner_(inner) {}

void FakeRegistry::AddFailure(RegFailure failure) {
  std::lock_guard lock(mutex_);
  failures_.push_back(std::move(failure));
}

void FakeRegistry::ClearFailures() {
  std::lock_guard lock(mutex_);
  failures_.clear();
}

std::vector<RegCall> FakeRegistry::Calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

size_t FakeRegistry::CountCalls(RegOp op) const {
  std::lock_guard lock(mutex_);
  return static_cast<size_t>(std::count_if(calls_.begin(), calls_.end(), [op](const RegCall& c) { return c.op == op; }));
}

void FakeRegistry::ClearCalls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

// Counts handles opened through this object and not yet closed with success. A close that was made
// to fail leaves its handle counted.
size_t FakeRegistry::OpenHandleCount() const {
  std::lock_guard lock(mutex_);
  return paths_.size();
}

// The caller holds mutex_, since paths_ is read. HKEY_CURRENT_USER with "Software\Demo\" gives
// "HKEY_CURRENT_USER\Software\Demo"; one trailing separator is dropped so that both spellings
// match the same failure. A handle not opened here shows as "?".
std::string FakeRegistry::PathOf(RegKey key, const char* subPath) const {
  std::string path;
  if (const char* root = RootName(key)) {
    path = root;
  } else {
    auto it = paths_.find(key);
    path = it == paths_.end() ? "?" : it->second;
  }
  if (subPath != nullptr && *subPath != '\0') {
    path += '\\';
    path += subPath;
    if (path.back() == '\\') path.pop_back();
  }
  return path;
}

// The caller holds mutex_. Failures are tried in the order added, and the first that applies wins.
// An empty path or name, or a negative index, matches anything. The call is taken by value, so the
// caller's copy stays usable for Record when nothing applies.
bool FakeRegistry::Intercept(RegCall call, int32_t* code) {
  for (RegFailure& f : failures_) {
    if (f.op != call.op || f.count == 0) continue;
    if (!f.path.empty() && !NameEquals(f.path, call.path)) continue;
    if (!f.name.empty() && !NameEquals(f.name, call.name)) continue;
    if (f.index >= 0 && static_cast<uint32_t>(f.index) != call.index) continue;
    // With skip 2 and count 1, the first two matching calls pass, the third fails and the fourth
    // passes again. A skipped call may still be failed by a later entry in the list.
    if (f.skip > 0) {
      --f.skip;
      continue;
    }
    // A negative count is never lowered, so such a failure repeats until cleared; one that reaches
    // 0 is spent but stays in the list.
    if (f.count > 0) --f.count;
    *code = f.code;
    call.result = f.code;
    calls_.push_back(std::move(call));
    return true;
  }
  return false;
}

// Runs after the inner call has returned, so with several threads the list follows the order of
// completion, not of start.
int32_t FakeRegistry::Record(RegCall call, int32_t result) {
  call.result = result;
  calls_.push_back(std::move(call));
  return result;
}

int32_t FakeRegistry::OpenKey(RegKey parent, const char* subPath, uint32_t access, RegKey* result) noexcept {
  std::unique_lock lock(mutex_);
  RegCall call{RegOp::kOpenKey, PathOf(parent, subPath), {}, 0, 0};
  int32_t code = 0;
  if (Intercept(call, &code)) {
    // Gives the caller a zero handle, not a stale one, when the open is made to fail.
    if (result != nullptr) *result = 0;
    return code;
  }
  // mutex_ is not held across the inner call, so other threads can use this object meanwhile.
  lock.unlock();
  const int32_t rc = inner_.OpenKey(parent, subPath, access, result);
  lock.lock();
  // The handle is valid only on success. Its path is built from the parent's, so nested opens
  // still yield a full path from the root.
  if (rc == kRegOk) paths_[*result] = call.path;
  return Record(std::move(call), rc);
}

int32_t FakeRegistry::CreateKey(RegKey parent, const char* subPath, uint32_t options, uint32_t access,
                                RegKey* result) noexcept {
  std::unique_lock lock(mutex_);
  RegCall call{RegOp::kCreateKey, PathOf(parent, subPath), {}, 0, 0};
  int32_t code = 0;
  if (Intercept(call, &code)) {
    if (result != nullptr) *result = 0;
    return code;
  }
  lock.unlock();
  const int32_t rc = inner_.CreateKey(parent, subPath, options, access, result);
  lock.lock();
  if (rc == kRegOk) paths_[*result] = call.path;
  return Record(std::move(call), rc);
}

int32_t FakeRegistry::CloseKey(RegKey key) noexcept {
  std::unique_lock lock(mutex_);
  // The path must be taken before closing, because the handle's entry is erased afterwards.
  RegCall call{RegOp::kCloseKey, PathOf(key, nullptr), {}, 0, 0};
  int32_t code = 0;
  // The inner registry never sees this close, so the handle stays open and usable.
  if (Intercept(call, &code)) return code;
  lock.unlock();
  const int32_t rc = inner_.CloseKey(key);
  lock.lock();
  if (rc == kRegOk) paths_.erase(key);
  return Record(std::move(call), rc);
}

int32_t FakeRegistry::QueryValue(RegKey key, const char* name, uint32_t* type, uint8_t* data,
                                 uint32_t* size) noexcept {
  std::unique_lock lock(mutex_);
  // A null name is recorded as an empty one, so the two look the same in the record and to a
  // scripted failure.
  RegCall call{RegOp::kQueryValue, PathOf(key, nullptr), name == nullptr ? "" : name, 0, 0};
  int32_t code = 0;
  // The output arguments are left untouched. When a caller asks for the size first and then reads
  // the data, these are two calls, and a failure with skip 1 hits the second.
  if (Intercept(call, &code)) return code;
  lock.unlock();
  const int32_t rc = inner_.QueryValue(key, name, type, data, size);
  lock.lock();
  return Record(std::move(call), rc);
}

int32_t FakeRegistry::SetValue(RegKey key, const char* name, uint32_t type, const uint8_t* data,
                               uint32_t size) noexcept {
  std::unique_lock lock(mutex_);
  // The type and data are not part of the record, just the key and value name.
  RegCall call{RegOp::kSetValue, PathOf(key, nullptr), name == nullptr ? "" : name, 0, 0};
  int32_t code = 0;
  if (Intercept(call, &code)) return code;
  lock.unlock();
  const int32_t rc = inner_.SetValue(key, name, type, data, size);
  lock.lock();
  return Record(std::move(call), rc);
}

int32_t FakeRegistry::EnumValue(RegKey key, uint32_t index, char* name, uint32_t* nameLength, uint32_t* type,
                                uint8_t* data, uint32_t* dataSize) noexcept {
  std::unique_lock lock(mutex_);
  // The name is not known until the inner call returns, so a scripted failure is compared against
  // an empty name here; select by index instead.
  RegCall call{RegOp::kEnumValue, PathOf(key, nullptr), {}, index, 0};
  int32_t code = 0;
  if (Intercept(call, &code)) return code;
  lock.unlock();
  const int32_t rc = inner_.EnumValue(key, index, name, nameLength, type, data, dataSize);
  lock.lock();
  // The buffer is read only on success, when it holds the value's name.
  if (rc == kRegOk) call.name = name;
  return Record(std::move(call), rc);
}

int32_t FakeRegistry::EnumKey(RegKey key, uint32_t index, char* name, uint32_t* nameLength) noexcept {
  std::unique_lock lock(mutex_);
  RegCall call{RegOp::kEnumKey, PathOf(key, nullptr), {}, index, 0};
  int32_t code = 0;
  if (Intercept(call, &code)) return code;
  lock.unlock();
  const int32_t rc = inner_.EnumKey(key, index, name, nameLength);
  lock.lock();
  // The recorded path stays that of the parent key; the subkey found goes into name.
  if (rc == kRegOk) call.name = name;
  return Record(std::move(call), rc);
}

int32_t FakeRegistry::DeleteValue(RegKey key, const char* name) noexcept {
  std::unique_lock lock(mutex_);
  RegCall call{RegOp::kDeleteValue, PathOf(key, nullptr), name == nullptr ? "" : name, 0, 0};
  int32_t code = 0;
  if (Intercept(call, &code)) return code;
  lock.unlock();
  const int32_t rc = inner_.DeleteValue(key, name);
  lock.lock();
  return Record(std::move(call), rc);
}

int32_t FakeRegistry::DeleteKey(RegKey parent, const char* subPath) noexcept {
  std::unique_lock lock(mutex_);
  // Open handles to the deleted key keep their entries in paths_ until they are closed.
  RegCall call{RegOp::kDeleteKey, PathOf(parent, subPath), {}, 0, 0};
  int32_t code = 0;
  if (Intercept(call, &code)) return code;
  lock.unlock();
  const int32_t rc = inner_.DeleteKey(parent, subPath);
  lock.lock();
  return Record(std::move(call), rc);
}

int32_t FakeRegistry::DeleteTree(RegKey parent, const char* subPath) noexcept {
  std::unique_lock lock(mutex_);
  // The whole subtree makes one record; keys removed below it by the inner registry are not
  // listed.
  RegCall call{RegOp::kDeleteTree, PathOf(parent, subPath), {}, 0, 0};
  int32_t code = 0;
  if (Intercept(call, &code)) return code;
  lock.unlock();
  const int32_t rc = inner_.DeleteTree(parent, subPath);
  lock.lock();
  return Record(std::move(call), rc);
}

// mutex_ is not held while body runs, so operations that body makes on this object are intercepted
// and recorded as usual. Those records stay whatever the transaction returns.
int32_t FakeRegistry::Transact(bool (*body)(void* context), void* context) noexcept {
  return inner_.Transact(body, context);
}

}  // namespace fx::platform
