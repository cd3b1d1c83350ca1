// log4cxx's class object of one of our appender classes, and the members
// that answer for it, written out rather than through log4cxx's declaration
// macros: those only compile inside namespace log4cxx, and these classes are
// ours. The class object's name, the class's own, is what a configuration
// file gives. Each class writes its own cast (its base's classes and its
// own).
#ifndef LOGSERVICE_APPENDERS_LOG4CXXCLASS_H
#define LOGSERVICE_APPENDERS_LOG4CXXCLASS_H

#include <log4cxx/helpers/class.h>
#include <log4cxx/helpers/classregistration.h>

// In the class's declaration.
#define LOG4CXX_APPENDER_CLASS(_class)                                              \
  class Clazz##_class : public log4cxx::helpers::Class {                            \
   public:                                                                          \
    log4cxx::LogString getName() const override { return LOG4CXX_STR(#_class); }    \
    log4cxx::helpers::Object* newInstance() const override { return new _class(); } \
  };                                                                                \
  const log4cxx::helpers::Class& getClass() const override;                         \
  static const log4cxx::helpers::Class& getStaticClass();                           \
  /* Registers the class object with log4cxx; once per process, later calls */      \
  /* return the same registration. */                                               \
  static const log4cxx::helpers::ClassRegistration& registerClass();                \
  const void* cast(const log4cxx::helpers::Class& clazz) const override;            \
  bool instanceof (const log4cxx::helpers::Class& clazz) const override;

// In the class's .cpp: all but cast, and the registration that lets
// configuration files name the class as soon as the library is loaded.
#define LOG4CXX_IMPLEMENT_APPENDER_CLASS(_class)                                                \
  const log4cxx::helpers::Class& _class::getClass() const { return getStaticClass(); }          \
  const log4cxx::helpers::Class& _class::getStaticClass() {                                     \
    static const Clazz##_class theClass;                                                        \
    return theClass;                                                                            \
  }                                                                                             \
  const log4cxx::helpers::ClassRegistration& _class::registerClass() {                          \
    static const log4cxx::helpers::ClassRegistration registration(_class::getStaticClass);      \
    return registration;                                                                        \
  }                                                                                             \
  bool _class:: instanceof (const log4cxx::helpers::Class& clazz) const {                       \
    return cast(clazz) != nullptr;                                                              \
  }                                                                                             \
  namespace {                                                                                   \
  const log4cxx::helpers::ClassRegistration& g##_class##Registration = _class::registerClass(); \
  }

#endif
