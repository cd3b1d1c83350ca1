// A module's class table and contract table, made from one row per class so
// that each class is named once:
//
//   constexpr vemto::ClassRow kRows[] = {
//       {NS_THING_CID, NS_THING_CONTRACTID, vemto::MakeEachTime<Thing>},
//       {NS_ROOT_CID, NS_ROOT_CONTRACTID, vemto::Singleton<Root, gRootSlot>, vemto::kServiceMark},
//   };
//   using Classes = vemto::ModuleClasses<kRows>;
//   const mozilla::Module kModule = {mozilla::Module::kVersion, Classes::kClasses,
//                                    Classes::kContracts, ...};
//
// The tables keep the rows' order and end with the empty entry the
// component manager stops at; every entry is for any process.
//
// A module whose category entries are all in one category names it once:
//
//   constexpr char kCategory[] = "thing-makers";
//   constexpr vemto::CategoryRow kEntries[] = {{"nsIThing", NS_THING_CONTRACTID}};
//   using Categories = vemto::OneCategory<kCategory, kEntries>;  // Categories::kEntries
#ifndef VEMTO_MODULECLASSES_H
#define VEMTO_MODULECLASSES_H

#include <array>
#include <cstddef>
#include <iterator>

#include "mozilla/Module.h"
#include "nsID.h"

namespace vemto {

// The class-table mark that tells hosts a class is a service of its own.
constexpr bool kServiceMark = true;

struct ClassRow {
  nsCID cid;
  const char* contractID;
  mozilla::Module::ConstructorProcPtr factory;
  bool service = false;
};

template <const auto& kRows>
class ModuleClasses {
  static constexpr size_t kCount = std::size(kRows);
  using Module = mozilla::Module;

  static constexpr std::array<Module::CIDEntry, kCount + 1> kClassEntries = [] {
    std::array<Module::CIDEntry, kCount + 1> entries{};
    for (size_t i = 0; i < kCount; ++i)
      entries[i] = {&kRows[i].cid, kRows[i].service, nullptr, kRows[i].factory,
                    Module::ANY_PROCESS};
    entries[kCount] = {nullptr, false, nullptr, nullptr, Module::ANY_PROCESS};
    return entries;
  }();

  static constexpr std::array<Module::ContractIDEntry, kCount + 1> kContractEntries = [] {
    std::array<Module::ContractIDEntry, kCount + 1> entries{};
    for (size_t i = 0; i < kCount; ++i)
      entries[i] = {kRows[i].contractID, &kRows[i].cid, Module::ANY_PROCESS};
    entries[kCount] = {nullptr, nullptr, Module::ANY_PROCESS};
    return entries;
  }();

 public:
  static constexpr const Module::CIDEntry* kClasses = kClassEntries.data();
  static constexpr const Module::ContractIDEntry* kContracts = kContractEntries.data();
};

struct CategoryRow {
  const char* entry;
  const char* value;
};

template <const char* kCategory, const auto& kRows>
class OneCategory {
  static constexpr size_t kCount = std::size(kRows);
  using Entry = mozilla::Module::CategoryEntry;

  static constexpr std::array<Entry, kCount + 1> kTable = [] {
    std::array<Entry, kCount + 1> entries{};
    for (size_t i = 0; i < kCount; ++i) entries[i] = {kCategory, kRows[i].entry, kRows[i].value};
    entries[kCount] = {nullptr, nullptr, nullptr};
    return entries;
  }();

 public:
  static constexpr const Entry* kEntries = kTable.data();
};

}  // namespace vemto

#endif
