#pragma once
// The loopback HTTPS server of the updater's tests (tls_server.py), with a
// certificate authority and a certificate for IP:127.0.0.1 made by openssl
// at test time, and a second authority that signed nothing of it.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "support/update_fixtures.hpp"

namespace orvo::test_support {

struct TestAuthority {
  std::filesystem::path ca, other_ca, cert, key;
};

inline TestAuthority make_test_authority(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  const auto q = [&](const char* name) { return shell_quote((folder / name).string()); };
  const std::string quiet = " >/dev/null 2>&1 </dev/null";
  run_command("printf 'subjectAltName=IP:127.0.0.1\\nbasicConstraints=CA:FALSE\\n' > " +
              q("leaf.ext"));
  for (const char* ca : {"ca", "other-ca"}) {
    run_command("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=orvo test " +
                std::string(ca) + "' -keyout " + q((std::string(ca) + ".key").c_str()) + " -out " +
                q((std::string(ca) + ".pem").c_str()) + quiet);
  }
  run_command("openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout " + q("leaf.key") +
              " -out " + q("leaf.csr") + quiet);
  run_command("openssl x509 -req -in " + q("leaf.csr") + " -CA " + q("ca.pem") + " -CAkey " +
              q("ca.key") + " -CAcreateserial -days 2 -extfile " + q("leaf.ext") + " -out " +
              q("leaf.pem") + quiet);
  return {folder / "ca.pem", folder / "other-ca.pem", folder / "leaf.pem", folder / "leaf.key"};
}

// Serves the folder until released; the server also ends when this
// process dies (its stdin closes).
class LoopbackServer {
 public:
  LoopbackServer(const TestAuthority& authority, const std::filesystem::path& folder) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe failed");
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      const std::string script = std::string(ORVO_UPDATER_TESTS_DIR) + "/tls_server.py";
      ::execlp("python3", "python3", script.c_str(), authority.cert.c_str(), authority.key.c_str(),
               folder.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    FILE* reader = ::fdopen(out[0], "r");
    char line[32] = {};
    if (reader == nullptr || std::fgets(line, sizeof line, reader) == nullptr) {
      throw std::runtime_error("the TLS server did not start");
    }
    std::fclose(reader);
    port_ = std::stoi(line);
  }
  ~LoopbackServer() {
    ::close(stdin_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::string url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int port_ = 0;
};

}  // namespace orvo::test_support
