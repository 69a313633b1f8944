#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include "app/qarres/qarres.h"
#include "runtime/stop.h"
#include "studio/security.h"
#include "studio/server.h"

namespace torvex::qarres {

namespace {

// A page of the user's own that sends the browser on to the server's address, given to the browser
// in its place so that the token shows in no command line (those are open to every user of the
// machine). It lies in a directory only the user may enter, and goes when the server ends.
class OpeningPage {
 public:
  explicit OpeningPage(const std::string& address) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string directory = runtime != nullptr && *runtime == '/' ? runtime : "/tmp";
    directory += "/qarres-serve-XXXXXX";
    if (::mkdtemp(directory.data()) == nullptr) return;
    directory_ = directory;
    const std::string path = directory_ + "/studio.html";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const std::string page =
        "<!DOCTYPE html>\n<meta charset=\"utf-8\">\n"
        "<meta http-equiv=\"refresh\" content=\"0; url=" +
        address + "\">\n<title>qarres studio</title>\n<a href=\"" + address +
        "\">Open the studio</a>\n";
    const bool written = ::write(fd, page.data(), page.size()) == std::ssize(page);
    ::close(fd);
    if (written) path_ = path;
  }
  ~OpeningPage() {
    if (!directory_.empty()) {
      ::unlink((directory_ + "/studio.html").c_str());
      ::rmdir(directory_.c_str());
    }
  }
  OpeningPage(const OpeningPage&) = delete;
  OpeningPage& operator=(const OpeningPage&) = delete;

  // Empty when the page could not be written.
  const std::string& path() const { return path_; }

 private:
  std::string directory_;
  std::string path_;
};

// Hands `target` to xdg-open, without waiting for the browser; false when it cannot be started.
bool OpenInBrowser(const std::string& target) {
  std::string program = "xdg-open";
  std::string argument = target;
  char* arguments[] = {program.data(), argument.data(), nullptr};
  pid_t child = 0;
  if (::posix_spawnp(&child, "xdg-open", nullptr, nullptr, arguments, environ) != 0) return false;
  // xdg-open hands the page on and ends; its end is collected so that it leaves no zombie.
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
  std::optional<OpeningPage> opening;
  if (options.open) {
    opening.emplace(address);
    if (opening->path().empty()) {
      io.Error("--open",
               "the page that opens the studio could not be written; open the address "
               "above by hand");
    } else if (!OpenInBrowser(opening->path())) {
      io.Error("--open", "xdg-open could not be started; open the address above by hand");
    }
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
