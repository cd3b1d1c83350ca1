// The arguments of a script call, as a constructor that takes them natively
// (nsIJSNativeInitializer) sees them. Whoever runs the script side fills
// them; components only read their kinds and values.
#ifndef VEMTO_GLUE_SCRIPTCALL_H
#define VEMTO_GLUE_SCRIPTCALL_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "vemto/ScriptContext.h"

namespace JS {

// One script value: undefined, a 32-bit integer, another number, a string
// or an object (owned by the engine).
class Value {
 public:
  static Value Undefined() { return Value(); }
  static Value Int32(int32_t aValue) {
    Value v;
    v.mKind = Kind::Int32;
    v.mInt = aValue;
    return v;
  }
  static Value Double(double aValue) {
    Value v;
    v.mKind = Kind::Double;
    v.mDouble = aValue;
    return v;
  }
  static Value String(std::string aValue) {
    Value v;
    v.mKind = Kind::String;
    v.mString = std::move(aValue);
    return v;
  }
  static Value Object(JSObject* aObject) {
    Value v;
    v.mKind = aObject ? Kind::Object : Kind::Null;
    v.mObject = aObject;
    return v;
  }

  bool isObject() const { return mKind == Kind::Object; }
  bool isInt32() const { return mKind == Kind::Int32; }
  JSObject* toObject() const { return mObject; }
  int32_t toInt32() const { return mInt; }

 private:
  enum class Kind { Undefined, Null, Int32, Double, String, Object };
  Kind mKind = Kind::Undefined;
  int32_t mInt = 0;
  double mDouble = 0;
  std::string mString;
  JSObject* mObject = nullptr;
};

class CallArgs {
 public:
  CallArgs() = default;
  explicit CallArgs(std::vector<Value> aValues) : mValues(std::move(aValues)) {}
  unsigned length() const { return unsigned(mValues.size()); }
  const Value& operator[](unsigned aIndex) const { return mValues[aIndex]; }

 private:
  std::vector<Value> mValues;
};

}  // namespace JS

// {9893e3d3-13b8-4347-a950-2b3b9aa5dfef}
#define NS_IJSNATIVEINITIALIZER_IID                                                \
  {                                                                                \
    0x9893e3d3, 0x13b8, 0x4347, { 0xa9, 0x50, 0x2b, 0x3b, 0x9a, 0xa5, 0xdf, 0xef } \
  }

// A class made by a script constructor (`new Name(...)`) that reads the
// constructor's arguments itself; `aOwner` is the page's window.
class nsIJSNativeInitializer : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IJSNATIVEINITIALIZER_IID)
  NS_IMETHOD Initialize(nsISupports* aOwner, JSContext* aContext, JSObject* aObject,
                        const JS::CallArgs& aArgs) = 0;
};

NS_DEFINE_STATIC_IID_ACCESSOR(nsIJSNativeInitializer, NS_IJSNATIVEINITIALIZER_IID)

#endif
