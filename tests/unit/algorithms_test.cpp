// The algorithm names the session hands to libssh: every one known to this
// build, in the order and with the exclusions the worker relies on, and the
// host-key algorithms reordered for a known host.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "session/algorithms.h"
#include "session/connect.h"
#include "session/connection.h"

namespace {

std::vector<std::string> split(const std::string& list) {
  std::vector<std::string> names;
  std::stringstream in(list);
  for (std::string name; std::getline(in, name, ',');) names.push_back(name);
  return names;
}

// libssh drops a name it does not know without a word: every name offered
// must be one this build takes on its own.
TEST(Algorithms, EveryOfferedNameIsKnownToThisLibssh) {
  struct List {
    const char* name;
    ssh_options_e option;
    const char* names;
  };
  const List lists[] = {
      {"host keys", SSH_OPTIONS_HOSTKEYS, session::algorithms::kHostKeys},
      {"public keys", SSH_OPTIONS_PUBLICKEY_ACCEPTED_TYPES, session::algorithms::kPublicKeys},
      {"key exchange", SSH_OPTIONS_KEY_EXCHANGE, session::algorithms::kKeyExchange},
      {"ciphers", SSH_OPTIONS_CIPHERS_C_S, session::algorithms::kCiphers},
      {"MACs", SSH_OPTIONS_HMAC_C_S, session::algorithms::kMacs},
  };
  for (const List& list : lists) {
    for (const std::string& name : split(list.names)) {
      session::Connection client;
      EXPECT_EQ(ssh_options_set(client.session.get(), list.option, name.c_str()), SSH_OK) << list.name << ": " << name;
    }
  }
}

TEST(Algorithms, NoRsaSignatureWithSha2IsOffered) {
  for (const char* list : {session::algorithms::kHostKeys, session::algorithms::kPublicKeys}) {
    for (const std::string& name : split(list)) {
      EXPECT_NE(name, "rsa-sha2-256");
      EXPECT_NE(name, "rsa-sha2-512");
    }
  }
}

// DSA host keys come last, after ssh-rsa, and only where this libssh has
// them (it refuses a list that holds nothing it knows).
TEST(Algorithms, DsaHostKeysAreOfferedLastExactlyWhereThisLibsshHasThem) {
  session::Connection client;
  const bool has_dsa = ssh_options_set(client.session.get(), SSH_OPTIONS_HOSTKEYS, "ssh-dss") == SSH_OK;
  EXPECT_EQ(has_dsa, static_cast<bool>(WORKER_LIBSSH_HAS_DSA));
  const std::vector<std::string> names = split(session::algorithms::kHostKeys);
  ASSERT_GE(names.size(), 2U);
  if (has_dsa) {
    EXPECT_EQ(names[names.size() - 2], "ssh-rsa");
    EXPECT_EQ(names.back(), "ssh-dss");
  } else {
    EXPECT_EQ(names.back(), "ssh-rsa");
  }
}

// A known host is asked first for the key types it is recorded with: else
// it may present another key, and a key the file cannot vouch for is refused.
TEST(HostKeyOrder, RecordedTypesComeFirst) {
  const std::string ed25519 = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIAx/VBk6nRjBM2xURNtgUCR8RG5WvbOEQj8w8tZ588yJ";
  const std::string p256 =
      "ecdsa-sha2-nistp256 "
      "AAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAIbmlzdHAyNTYAAABBBPHrqLIIrRUfPhPLA8LEypm+CF2VmG5AGWvYdNy0V"
      "hKFRRSWM5Rv46lPIPUwXD4ywyS+QobOBTC/wJ1g+rVxAYs=";
  const std::string p384 =
      "ecdsa-sha2-nistp384 "
      "AAAAE2VjZHNhLXNoYTItbmlzdHAzODQAAAAIbmlzdHAzODQAAABhBMaLYWrhCGW0gwt8jSfCfj2TjPBVsZ9jE9Ra35Pmv"
      "vNLwL/4dNxYqNEi3m/SdfWLXvWeaL3YeeOBHDb6En65lS2Fo9q3wo/KarDNbOVSweUb2IrYZdAndAF0lnk26O+alg==";
  const std::string all = session::algorithms::kHostKeys;
  const std::string dss = WORKER_LIBSSH_HAS_DSA ? ",ssh-dss" : "";
  struct Case {
    const char* name;
    std::string file;
    std::string expected;
  };
  const Case cases[] = {
      {"empty file", "", all},
      {"only other hosts", "[127.0.0.1]:2222 " + p256 + "\nexample.org " + p384 + "\n", all},
      {"recorded with ecdsa P-256",
       "# hosts\n[127.0.0.1]:2222 " + ed25519 + "\n[127.0.0.1]:22 " + p256 + "\n127.0.0.1 " + p256 + "\n",
       "ecdsa-sha2-nistp256,ssh-ed25519,ecdsa-sha2-nistp521,ecdsa-sha2-nistp384,sk-ssh-ed25519@openssh.com,"
       "sk-ecdsa-sha2-nistp256@openssh.com,ssh-rsa" +
           dss},
      {"recorded with two types, in the offered order whatever the file's",
       "127.0.0.1 " + p384 + "\nlocalhost,127.0.0.1 " + ed25519 + "\n",
       "ssh-ed25519,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,ecdsa-sha2-nistp256,sk-ssh-ed25519@openssh.com,"
       "sk-ecdsa-sha2-nistp256@openssh.com,ssh-rsa" +
           dss},
      {"a revoked key is no recorded type", "@revoked 127.0.0.1 " + p256 + "\n", all},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string order = session::host_key_order(c.file, "127.0.0.1");
    EXPECT_EQ(order, c.expected);
    auto sorted = [](std::vector<std::string> v) {
      std::sort(v.begin(), v.end());
      return v;
    };
    EXPECT_EQ(sorted(split(order)), sorted(split(all))) << "the same algorithms, only reordered";
  }
}

}  // namespace
