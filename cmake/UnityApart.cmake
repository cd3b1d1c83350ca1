# Files that compile on their own in a batched (unity) build: each declares at
# file scope a name another file of its target declares too. Paths are
# relative to the project's folder.
set(VEMTO_UNITY_APART
  bootwatch/test/clock/HwclockTest.cpp
  components/amf/test/reader/AMFParserTest.cpp
  components/amf/test/writer/AMFSerializerTest.cpp
  components/devicesettings/test/ipsettings/AreaOperationsTest.cpp
  components/httpengine/test/webdav/LockMethodsTest.cpp
  components/httpengine/test/webdav/PropertiesProviderTest.cpp
  components/httpengine/test/webdav/WriteLocksTest.cpp
  components/logservice/test/module/UIConsoleAppenderTest.cpp
  components/radiohub/test/engine/BringUpTest.cpp
  components/radiohub/test/engine/CommandWriterTest.cpp
  components/radiohub/test/engine/OutputParserTest.cpp
  components/radiohub/test/engine/RecoveryTest.cpp
  components/radiohub/test/engine/ScanTest.cpp
  components/radiohub/test/loaders/BroadcasterRegistryTest.cpp
  components/webserver/test/identity/PasswordContextTest.cpp
  components/webserver/test/identity/UniqueTokensTest.cpp
  components/webserver/test/io/MemoryProviderTest.cpp
  components/webserver/test/module/StorageClassesTest.cpp
  components/webserver/test/transport/nsWebserverSocketTransportErrorsTest.cpp
  components/webserver/test/transport/nsWebserverSocketTransportTest.cpp
  components/webserver/test/udp/nsWebserverUDPProvidersTest.cpp
  platform/core/test/reflection/ReflectionProbe.cpp
  platform/core/test/services/XmlUtilsTest.cpp
  platform/core/test/threads/ThreadPoolTest.cpp
  platform/core/test/threads/VirtualWaitTest.cpp
)
