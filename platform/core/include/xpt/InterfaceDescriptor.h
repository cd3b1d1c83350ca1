// Run-time type information of interfaces, as the IDL compiler emits it into
// each library (one <name>.typelib.cpp per IDL file), and the process-wide
// registry those libraries fill while they load.
//
// Everything here is constant data with static storage: a descriptor stays
// valid for as long as the library that defines it stays loaded, which is at
// least as long as any object implementing that interface exists.
#ifndef VEMTO_XPT_INTERFACEDESCRIPTOR_H
#define VEMTO_XPT_INTERFACEDESCRIPTOR_H

#include <cstdint>
#include <cstring>
#include <vector>

#include "nsID.h"
#include "nscore.h"

class nsISupports;
struct nsXPTCVariant;

// The type byte: a tag in the low five bits and how the value travels in the
// three high bits.
struct nsXPTType {
  enum : uint8_t {
    T_I8 = 0,
    T_I16 = 1,
    T_I32 = 2,
    T_I64 = 3,
    T_U8 = 4,
    T_U16 = 5,
    T_U32 = 6,
    T_U64 = 7,
    T_FLOAT = 8,
    T_DOUBLE = 9,
    T_BOOL = 10,
    T_CHAR = 11,
    T_WCHAR = 12,
    T_VOID = 13,
    T_IID = 14,
    T_DOMSTRING = 15,
    T_CHAR_STR = 16,
    T_WCHAR_STR = 17,
    T_INTERFACE = 18,
    T_INTERFACE_IS = 19,
    T_ARRAY = 20,
    T_PSTRING_SIZE_IS = 21,
    T_PWSTRING_SIZE_IS = 22,
    T_UTF8STRING = 23,
    T_CSTRING = 24,
    T_ASTRING = 25,
    T_JSVAL = 26,
  };
  enum : uint8_t {
    FLAG_POINTER = 0x80,
    FLAG_UNIQUE_POINTER = 0x40,
    FLAG_REFERENCE = 0x20,
    FLAG_TAGMASK = 0x1f,
  };

  uint8_t flags = 0;

  constexpr nsXPTType() = default;
  constexpr nsXPTType(uint8_t aFlags) : flags(aFlags) {}  // NOLINT: a type byte is a type
  constexpr operator uint8_t() const { return flags; }

  constexpr uint8_t TagPart() const { return uint8_t(flags & FLAG_TAGMASK); }
  constexpr bool IsPointer() const { return (flags & FLAG_POINTER) != 0; }
  constexpr bool IsUniquePointer() const { return (flags & FLAG_UNIQUE_POINTER) != 0; }
  constexpr bool IsReference() const { return (flags & FLAG_REFERENCE) != 0; }
  // Numbers, booleans and characters: passed by value in the slot itself.
  constexpr bool IsArithmetic() const { return TagPart() <= T_WCHAR; }
  constexpr bool IsInterfacePointer() const {
    return TagPart() == T_INTERFACE || TagPart() == T_INTERFACE_IS;
  }
  constexpr bool IsArray() const { return TagPart() == T_ARRAY; }
  // Types whose meaning depends on another argument (an IID or a length).
  constexpr bool IsDependent() const {
    return TagPart() == T_INTERFACE_IS || TagPart() == T_ARRAY || TagPart() == T_PSTRING_SIZE_IS ||
           TagPart() == T_PWSTRING_SIZE_IS;
  }
};

struct XPTTypeDescriptor {
  nsXPTType prefix;
  uint8_t argnum = 0;                          // the size_is / iid_is argument
  uint8_t argnum2 = 0;                         // the length argument of arrays and sized strings
  const XPTTypeDescriptor* element = nullptr;  // T_ARRAY: the element type
  const char* interfaceName = nullptr;         // T_INTERFACE
  const nsIID* interfaceIID = nullptr;         // T_INTERFACE, when known where it was compiled

  constexpr uint8_t TagPart() const { return prefix.TagPart(); }
};

struct XPTParamDescriptor {
  enum : uint8_t {
    IN = 0x80,
    OUT = 0x40,
    RETVAL = 0x20,
    SHARED = 0x10,
    DIPPER = 0x08,
    OPTIONAL = 0x04,
  };

  uint8_t flags = 0;
  XPTTypeDescriptor type;

  constexpr bool IsIn() const { return (flags & IN) != 0; }
  constexpr bool IsOut() const { return (flags & OUT) != 0; }
  constexpr bool IsRetval() const { return (flags & RETVAL) != 0; }
  constexpr bool IsShared() const { return (flags & SHARED) != 0; }
  constexpr bool IsDipper() const { return (flags & DIPPER) != 0; }
  constexpr bool IsOptional() const { return (flags & OPTIONAL) != 0; }
  constexpr const nsXPTType& GetType() const { return type.prefix; }
};

struct XPTMethodDescriptor {
  enum : uint8_t { GETTER = 0x80, SETTER = 0x40, NOTXPCOM = 0x20, HIDDEN = 0x08 };

  const char* name = nullptr;  // as declared in IDL; an attribute's accessors share its name
  const XPTParamDescriptor* params = nullptr;
  uint8_t flags = 0;
  uint8_t numArgs = 0;

  constexpr const char* GetName() const { return name; }
  constexpr bool IsGetter() const { return (flags & GETTER) != 0; }
  constexpr bool IsSetter() const { return (flags & SETTER) != 0; }
  constexpr bool IsNotXPCOM() const { return (flags & NOTXPCOM) != 0; }
  constexpr bool IsHidden() const { return (flags & HIDDEN) != 0; }
  constexpr uint8_t GetParamCount() const { return numArgs; }
  constexpr const XPTParamDescriptor& GetParam(uint8_t i) const { return params[i]; }
};

// The names the host's own code uses for the same records.
typedef XPTMethodDescriptor nsXPTMethodInfo;
typedef XPTParamDescriptor nsXPTParamInfo;

namespace vemto::xpt {

// Calls method `methodIndex` (one of the interface's own methods) on `self`,
// which points at the interface the thunk belongs to.
using InvokeThunk = nsresult (*)(nsISupports* self, uint16_t methodIndex, uint32_t paramCount,
                                 nsXPTCVariant* params);
// The C++ vtable slot of the interface's own method `ownIndex`, as the
// compiler laid out the generated class; lets a check compare the type
// information's numbering with the real one.
using VtableSlotProbe = int (*)(uint16_t ownIndex);

struct InterfaceDescriptor {
  enum : uint8_t { SCRIPTABLE = 0x80, FUNCTION = 0x40, BUILTINCLASS = 0x20 };

  const char* name;
  nsIID iid;
  const char* parentName;  // nullptr for the root interface
  nsIID parentIID;         // meaningless when parentName is nullptr
  uint8_t flags;
  uint16_t methodCount;                // including every inherited method
  uint16_t methodBase;                 // index of the first method declared here
  const XPTMethodDescriptor* methods;  // methodCount - methodBase entries
  InvokeThunk invoke;
  VtableSlotProbe vtableSlot;

  bool IsScriptable() const { return (flags & SCRIPTABLE) != 0; }
  bool HasParent() const { return parentName != nullptr; }
  uint16_t OwnMethodCount() const { return uint16_t(methodCount - methodBase); }
};

// Adds a descriptor; a second descriptor for an IID already known (the same
// IDL compiled into two libraries) is kept in reserve and only answers once
// the first is unregistered. Returns true when `d` is the one that answers.
bool RegisterInterface(const InterfaceDescriptor* d);
// Forgets a descriptor; called when the library holding it unloads.
void UnregisterInterface(const InterfaceDescriptor* d);

const InterfaceDescriptor* FindInterface(const nsIID& iid);
const InterfaceDescriptor* FindInterface(const char* name);
// The answering descriptor of every registered interface, sorted by name.
std::vector<const InterfaceDescriptor*> RegisteredInterfaces();

// Method `index` (counting inherited methods) of interface `d`, walking up to
// the ancestor that declares it; nullptr when out of range or when an
// ancestor is not registered. `declaring` receives that ancestor.
const XPTMethodDescriptor* FindMethod(const InterfaceDescriptor* d, uint16_t index,
                                      const InterfaceDescriptor** declaring = nullptr);

// The IID of an interface-typed parameter (or array element); false when the
// type names no interface or the interface is not registered.
bool ResolveInterfaceIID(const XPTTypeDescriptor& type, nsIID* out);

// The vtable slot that a pointer to a virtual member function designates
// (Itanium C++ ABI, as g++ and clang use on every target we build for);
// -1 for a function that is not virtual.
template <class MemberFunction>
int VirtualSlot(MemberFunction pmf) {
  struct Representation {
    uintptr_t ptr;
    ptrdiff_t adj;
  } rep;
  static_assert(sizeof(MemberFunction) == sizeof(Representation));
  std::memcpy(&rep, &pmf, sizeof rep);
#if defined(__arm__) || defined(__aarch64__)
  // ARM keeps the "virtual" bit in the adjustment, the offset in ptr.
  if (!(rep.adj & 1)) return -1;
  return int(rep.ptr / sizeof(void*));
#else
  // Elsewhere ptr is 1 + the offset into the vtable.
  if (!(rep.ptr & 1)) return -1;
  return int((rep.ptr - 1) / sizeof(void*));
#endif
}

// Registers for the lifetime of the object; the generated sources hold one
// per interface with static storage, so a library registers on load and
// unregisters on unload.
class InterfaceRegistration {
 public:
  explicit InterfaceRegistration(const InterfaceDescriptor* d) : mDescriptor(d) {
    RegisterInterface(d);
  }
  ~InterfaceRegistration() { UnregisterInterface(mDescriptor); }
  InterfaceRegistration(const InterfaceRegistration&) = delete;
  InterfaceRegistration& operator=(const InterfaceRegistration&) = delete;

 private:
  const InterfaceDescriptor* mDescriptor;
};

}  // namespace vemto::xpt

#endif
