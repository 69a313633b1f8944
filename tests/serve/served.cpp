/*
 * Runs the server as a child process and gives tests a client for it. The constructor spawns the
 * child, reads its standard output through a pipe until the first newline, and takes the port and
 * token from that line. The client and headers are built from those two values, so check started()
 * first. Stop reaps the child and resets pid_, and the destructor calls it if a child is still
 * held.
 */
#include "tests/serve/served.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

extern char** environ;

namespace torvex::test {

// errors_ is built from scratch_, so scratch_ must stay declared before it.
Served::Served(const std::filesystem::path& directory, const std::vector<std::string>& arguments)
    : errors_(scratch_ / "stderr") {
  std::vector<std::string> words = {QARRES_BIN, "serve", directory.string()};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // argv points into words, so words must not change from here until the spawn.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  int out[2];
  if (::pipe(out) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addopen(&actions, 2, errors_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  const int spawned = ::posix_spawn(&pid_, QARRES_BIN, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    pid_ = -1;
    ::close(out[0]);
    return;
  }
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd ready{.fd = out[0], .events = POLLIN, .revents = 0};
    // The 200 ms limit lets the loop recheck its deadline while the child is silent.
    if (::poll(&ready, 1, 200) <= 0) continue;
    char buffer[256];
    const ssize_t got = ::read(out[0], buffer, sizeof buffer);
    // Zero means the child closed its output before a full line; it can show up only because the
    // parent closed its own write end.
    if (got <= 0) break;
    line.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(out[0]);
  // http://127.0.0.1:PORT/?token=TOKEN
  const std::size_t colon = line.rfind(':');
  const std::size_t equals = line.find("token=");
  if (colon == std::string::npos || equals == std::string::npos) return;
  // stoi stops at the slash, so ":8080/?token=" gives 8080.
  port_ = std::stoi(line.substr(colon + 1));
  token_ = line.substr(equals + 6, 64);
}

Served::~Served() {
  if (pid_ > 0) Stop(SIGTERM);
}

std::string Served::Errors() const {
  std::ifstream in(errors_);
  return {std::istreambuf_iterator<char>(in), {}};
}

httplib::Client Served::Client() const {
  httplib::Client client("127.0.0.1", port_);
  client.set_bearer_token_auth(token_);
  client.set_connection_timeout(5);
  client.set_read_timeout(30);
  return client;
}

httplib::Headers Served::PageHeaders() const {
  return {{"Cookie", CookieName() + "=" + token_}, {"Origin", Origin()}};
}

int Served::Stop(int signal) {
  if (pid_ <= 0) return -1;
  ::kill(pid_, signal);
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  // Zero means the child is still running.
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The child is reaped, so a later Stop or the destructor must not signal this pid again.
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Call this before Stop, since afterwards pid_ is -1 and the result is -1.
long Served::PeakKiB() const {
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  std::string word;
  while (status >> word) {
    if (word == "VmHWM:") {
      long kib = 0;
      status >> kib;
      return kib;
    }
  }
  return -1;
}

Bytes BodyBytes(const httplib::Result& result) {
  if (!result) return {};
  return Bytes(result->body.begin(), result->body.end());
}

}  // namespace torvex::test
