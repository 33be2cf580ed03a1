// A planted OpenSSL configuration that names a provider module changes
// nothing in the agent: OpenSSL starts without reading it, the module is
// never loaded, and pairing works. A program of its own, because OpenSSL
// reads its configuration at most once per process, at its first start-up;
// here that start-up comes in the agent's order: the key derivation first
// (libcrypto's PBKDF2 on Linux), then the TLS layer.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/Platform.Library.h"
#include "secure/Agent.Pairing.h"
#include "secure/Agent.TlsPsk.h"
#include "tests/secure/TlsPair.h"

namespace ostrel {
namespace {

void SetVariable(const char* Name, const std::string& Value) {
#ifdef _WIN32
  ASSERT_EQ(_putenv_s(Name, Value.c_str()), 0);
#else
  ASSERT_EQ(setenv(Name, Value.c_str(), 1), 0);
#endif
}

bool Exists(const std::string& Path) { return std::ifstream(Path).good(); }

TEST(TlsConfig, APlantedConfigurationNamingAModuleIsNotRead) {
  const std::string Folder = ExecutableFolder();
  ASSERT_FALSE(Folder.empty());
  const std::string Module = Folder + OSTREL_CONFIG_MARKER_FILE_NAME;
  const std::string Marker = Folder + "config-marker-loaded";
  const std::string Config = Folder + "planted-openssl.cnf";
  ASSERT_TRUE(Exists(Module)) << Module;
  std::remove(Marker.c_str());

  // OpenSSL's configuration syntax takes '\' as an escape: the module's path
  // goes in with '/' (which Windows takes as well).
  std::string ModuleInConfig = Module;
  for (char& C : ModuleInConfig)
    if (C == '\\') C = '/';
  {
    std::ofstream Out(Config, std::ios::trunc);
    Out << "openssl_conf = openssl_init\n"
           "[openssl_init]\nproviders = provider_sect\n"
           "[provider_sect]\nmarker = marker_sect\n"
           "[marker_sect]\nmodule = "
        << ModuleInConfig << "\nactivate = 1\n";
    ASSERT_TRUE(Out.good());
  }
  // OPENSSL_CONF stands for the file where the libraries look by default:
  // OpenSSL reads either only when it loads a configuration at all.
  SetVariable("OPENSSL_CONF", Config);
  SetVariable("OSTREL_CONFIG_MARKER", Marker);

  const TPskKey Key = DeriveKey("0123456789AB");
  std::string Error;
  ASSERT_TRUE(LoadOpenSsl(Error)) << Error;
  const auto ServerCtx = TTlsContext::Create(Key);
  const auto ClientCtx = TTlsContext::CreateClient(Key);
  TTlsPair Pair = Connect(*ServerCtx, *ClientCtx);
  ASSERT_TRUE(Pair.Server);
  const THandshake Result = Handshake(Pair);
  EXPECT_EQ(Result.Server, TTlsIo::tioOk);
  EXPECT_EQ(Result.Client, TTlsIo::tioOk);
  uint32_t Count = 0;
  ASSERT_EQ(Pair.Client->Write("hello\n", 6, Count), TTlsIo::tioOk);
  char Buffer[16];
  ASSERT_EQ(ReadWhenReadable(*Pair.Server, Pair.Sockets.Server, Buffer, sizeof Buffer, Count), TTlsIo::tioOk);
  EXPECT_EQ(std::string(Buffer, Count), "hello\n");

  EXPECT_FALSE(Exists(Marker)) << "the module named in the planted configuration was loaded";

  // The marker works: loading the module leaves it.
  ASSERT_NE(LoadLibraryFile(Module), nullptr);
  EXPECT_TRUE(Exists(Marker));
  std::remove(Marker.c_str());
  std::remove(Config.c_str());
}

}  // namespace
}  // namespace ostrel
