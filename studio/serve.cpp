#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <csignal>
#include <thread>

#include "app/qarres/qarres.h"
#include "runtime/stop.h"
#include "studio/security.h"
#include "studio/server.h"

namespace torvex::qarres {

namespace {

// Hands `address` to xdg-open, without waiting for the browser; false when it cannot be started.
bool OpenInBrowser(const std::string& address) {
  std::string program = "xdg-open";
  std::string argument = address;
  char* arguments[] = {program.data(), argument.data(), nullptr};
  pid_t child = 0;
  if (::posix_spawnp(&child, "xdg-open", nullptr, nullptr, arguments, environ) != 0) return false;
  // xdg-open hands the address on and ends; its end is collected so that it leaves no zombie.
  std::thread([child] { ::waitpid(child, nullptr, 0); }).detach();
  return true;
}

}  // namespace

int RunServe(const Io& io, const Options& options) {
  if (options.operands.size() > 1) {
    io.Error("serve", "takes at most one DIR (see qarres serve --help)");
    return kExitUsage;
  }
  studio::ServeSettings settings;
  settings.directory_shown = options.operands.empty() ? "." : options.operands[0];
  std::error_code ec;
  settings.directory = std::filesystem::absolute(settings.directory_shown, ec).lexically_normal();
  if (ec || !std::filesystem::is_directory(settings.directory, ec)) {
    io.Error(settings.directory_shown, "not a directory");
    return kExitRefused;
  }
  if (options.port) {
    int port = 0;
    const std::string& text = *options.port;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (error != std::errc() || end != text.data() + text.size() || port < 1 || port > 65535) {
      io.Error("--port", "takes a port number from 1 to 65535, not \"" + text + "\"");
      return kExitUsage;
    }
    settings.port = port;
  }
  if (options.listen) settings.listen = *options.listen;
  settings.read_only = options.read_only;
  if (!studio::IsLoopback(settings.listen)) {
    io.Error("--listen", "warning: " + settings.listen +
                             " is not a loopback address: every machine that reaches it can try "
                             "the token");
  }

  const std::optional<std::string> token = studio::MakeToken();
  if (!token) {
    io.Error("serve", "the system gives no random bytes for the token");
    return kExitRefused;
  }
  // The stop signals only set the flag; the stopper below turns it into the server's stop, so a
  // request in flight and a change under way are finished first. They are taken by the stopper's
  // thread alone, which reads the flag its own handler set: every other thread, the server's
  // included, starts with them blocked.
  if (io.catch_interrupts != nullptr) io.catch_interrupts();
  std::signal(SIGPIPE, SIG_IGN);
  sigset_t stops;
  sigemptyset(&stops);
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    sigaddset(&stops, signal_number);
  }
  sigset_t before;
  ::pthread_sigmask(SIG_BLOCK, &stops, &before);
  studio::StudioServer server(settings, *token);
  std::string reason;
  if (!server.Bind(reason)) {
    io.Error("serve", reason);
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return kExitRefused;
  }
  const bool ipv6 = settings.listen.find(':') != std::string::npos;
  const std::string host = settings.listen == "0.0.0.0" || settings.listen == "::"
                               ? std::string("127.0.0.1")
                               : (ipv6 ? "[" + settings.listen + "]" : settings.listen);
  const std::string address =
      "http://" + host + ":" + std::to_string(server.port()) + "/?token=" + *token;
  io.Out(address + "\n");
  std::fflush(io.out);
  if (options.open && !OpenInBrowser(address)) {
    io.Error("--open", "xdg-open could not be started; open the address above by hand");
  }

  std::atomic<bool> served{false};
  std::thread stopper([&] {
    ::pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
    while (!served && (io.interrupt == nullptr || *io.interrupt == 0)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    server.Stop();
  });
  server.Run();
  served = true;
  stopper.join();
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  const int signal_number = runtime::StopSignal();
  return signal_number == SIGTERM || signal_number == 0 ? kExitOk : kExitInterrupted;
}

}  // namespace torvex::qarres
