#pragma once

#include <httplib.h>
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

// A run of the built `qarres serve` on 127.0.0.1 and a client for it, for the tests and the
// benchmarks.
namespace torvex::test {

class Served {
 public:
  // Starts qarres serve DIR with `arguments` and waits for its address line.
  explicit Served(const std::filesystem::path& directory,
                  const std::vector<std::string>& arguments = {});
  ~Served();
  Served(const Served&) = delete;
  Served& operator=(const Served&) = delete;

  bool started() const { return port_ > 0; }
  int port() const { return port_; }
  const std::string& token() const { return token_; }
  // The name of the cookie that carries this server's token.
  std::string CookieName() const { return "qarres_token_" + std::to_string(port_); }
  pid_t pid() const { return pid_; }
  // What the server wrote on standard error so far.
  std::string Errors() const;

  // A client that sends the token as a Bearer header and the server's own Host.
  httplib::Client Client() const;
  // The headers a change from the page carries: the cookie and the server's own Origin.
  httplib::Headers PageHeaders() const;
  std::string Origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Sends `signal` and waits for the end: the exit status, or -1 when it did not exit by itself.
  int Stop(int signal);
  // The server's peak resident memory (VmHWM), in KiB.
  long PeakKiB() const;

 private:
  TempDir scratch_;
  std::filesystem::path errors_;
  pid_t pid_ = -1;
  int port_ = 0;
  std::string token_;
};

// The body of an answer as bytes.
Bytes BodyBytes(const httplib::Result& result);

}  // namespace torvex::test
