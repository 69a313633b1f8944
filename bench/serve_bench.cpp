// The benchmark rows of qarres serve, each a ratio to a baseline measured in the same run: picture
// requests per second against nginx serving the same PNG files, the first (uncached) answer of a
// picture against libpng writing it, and the server's start on a 1024-picture library against
// qarres ls on it. bench/run drives it:
//
//   serve_bench QARRES WORK_DIR [--repeats N]
//
// Servers listen on 127.0.0.1 only; every load is bounded in time. nginx runs as a child of this
// program, in the foreground, with its own configuration in WORK_DIR, and is ended by its pid.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/fixtures.h"
#include "bench/png_writer.h"
#include "bench/table.h"

// Passed to posix_spawnp, so that children get this program's environment.
extern char** environ;

namespace torvex::bench {
namespace {

namespace fs = std::filesystem;

// Pictures are named from P0000 but served in slots from 1, so P1023 is slot 1024.
constexpr int kPictures = 1024;
// The number of pictures timed for the first answer; it must not exceed kPictures, as it indexes
// the exported files.
constexpr int kUncached = 64;

double Now() {
  // The steady clock does not jump when the system time is set; only differences between two calls
  // mean anything.
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A child process started in `directory`, standard output to `out`, standard error to `err`.
pid_t Spawn(const std::vector<std::string>& words, const fs::path& directory, const fs::path& out,
            const fs::path& err) {
  // argv needs writable strings, so the words are copied; the pointers below point into this copy,
  // which must live until the spawn has returned.
  std::vector<std::string> argv_words = words;
  std::vector<char*> argv;
  for (std::string& word : argv_words) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The actions run in the order they are added, so a relative `out` or `err` is resolved in
  // `directory`, not in the caller's directory.
  posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  // posix_spawnp returns the error number itself, 0 on success.
  const int failed = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) throw std::runtime_error("cannot start " + words[0]);
  return pid;
}

// Returns only when the child is gone, so it takes no time from the next measurement. `pid` must
// come from a Spawn that returned, because kill takes -1 for every process it may signal.
void EndChild(pid_t pid) {
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
}

// A file that cannot be opened reads as empty, which StartServer's polling takes as no line yet.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The port is left 0 in the address, so bind lets the kernel choose a free one and getsockname
// tells which. The socket is closed again so that nginx can listen there.
int FreePort() {
  const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(sock);
  return ntohs(address.sin_port);
}

// One GET over a connection of its own; the answer's status, or 0 when none came.
int Get(int port, const std::string& path, const std::string& token, std::string* body = nullptr) {
  const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(sock);
    return 0;
  }
  // "Connection: close" makes the server end the connection after its answer; the receive loop
  // below relies on that to know where the answer ends.
  const std::string request =
      "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
      "\r\nAuthorization: Bearer " + token + "\r\nConnection: close\r\n\r\n";
  ::send(sock, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  char buffer[65536];
  ssize_t got = 0;
  while ((got = ::recv(sock, buffer, sizeof buffer, 0)) > 0) {
    answer.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(sock);
  // The shortest useful answer is "HTTP/1.1 " with a three-digit status: 9 + 3 = 12 characters.
  if (answer.size() < 12) return 0;
  if (body != nullptr) {
    // The body starts after the first empty line and is taken byte for byte; without such a line
    // it is set to empty.
    const std::size_t end = answer.find("\r\n\r\n");
    *body = end == std::string::npos ? std::string() : answer.substr(end + 4);
  }
  // In "HTTP/1.1 200 OK" the status starts at index 9, and atoi stops at the space after it.
  return std::atoi(answer.c_str() + 9);
}

// Holds plain values only: letting one go does not end the process, so whoever starts a server
// must call EndChild on its pid.
struct Server {
  pid_t pid = -1;
  int port = 0;
  std::string token;
};

// Starts qarres serve on `directory` and waits for its address line.
Server StartServer(const fs::path& qarres, const fs::path& directory, const fs::path& work) {
  Server server;
  const fs::path out = work / "serve.out";
  // Every start uses the same output file, so the last server's address line is removed before the
  // new one is waited for.
  fs::remove(out);
  server.pid = Spawn({qarres.string(), "serve", directory.string()}, work, out, work / "serve.err");
  const double deadline = Now() + 20;
  std::string line;
  // Waits for the newline and not just for some text, since a line read half written could hold a
  // cut port or token.
  while (line.find('\n') == std::string::npos && Now() < deadline) {
    line = ReadText(out);
    // The pause is kept short because this wait is part of the start time that Run measures; it is
    // skipped once the line is there.
    if (line.find('\n') == std::string::npos)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  // The port follows the line's last colon and ends at the first character that is no digit. The
  // token is the 64 characters after "token=", itself 6 long.
  const std::size_t colon = line.rfind(':');
  const std::size_t equals = line.find("token=");
  if (colon == std::string::npos || equals == std::string::npos) {
    // Ended before its error output is read, so the message holds all it wrote. This also reaps a
    // server that has already exited by itself.
    EndChild(server.pid);
    throw std::runtime_error("qarres serve did not start: " + ReadText(work / "serve.err"));
  }
  server.port = std::atoi(line.c_str() + colon + 1);
  server.token = line.substr(equals + 6, 64);
  return server;
}

// nginx in the foreground on 127.0.0.1:port, serving `root`, with its files under `prefix`.
pid_t StartNginx(const fs::path& prefix, const fs::path& root, int port) {
  // nginx creates the temporary directories named below, but not the parent they share.
  fs::create_directories(prefix / "tmp");
  std::ofstream conf(prefix / "nginx.conf");
  // With the daemon off, the spawned process stays the nginx master, so the pid returned here is
  // the one to end.
  conf << "worker_processes 4;\ndaemon off;\npid " << (prefix / "nginx.pid").string()
       << ";\nerror_log " << (prefix / "error.log").string()
       << ";\nevents { worker_connections 1024; }\nhttp {\n  access_log off;\n  sendfile on;\n"
       << "  tcp_nodelay on;\n  types { image/png png; }\n";
  // nginx sets these paths up at its start even when nothing uses them, and its built-in ones may
  // not be writable for this user.
  for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
    conf << "  " << temp << "_temp_path " << (prefix / "tmp" / temp).string() << ";\n";
  }
  conf << "  server {\n    listen 127.0.0.1:" << port << ";\n    root " << root.string()
       << ";\n  }\n}\n";
  // Closed now so that the whole configuration is on file before nginx reads it.
  conf.close();
  // The -e option names the error log for the time before the configuration has been read.
  const pid_t pid = Spawn({"nginx", "-p", prefix.string(), "-e", (prefix / "error.log").string(),
                           "-c", (prefix / "nginx.conf").string()},
                          prefix, prefix / "nginx.out", prefix / "nginx.err");
  // Up to 200 tries 10 ms apart, about two seconds. The test asks for a real picture, so `root`
  // must be filled before this is called.
  for (int i = 0; i < 200; ++i) {
    if (Get(port, "/pictures/1.png", "") == 200) return pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EndChild(pid);
  throw std::runtime_error("nginx did not start: " + ReadText(prefix / "nginx.err") +
                           ReadText(prefix / "error.log"));
}

// wrk's requests per second over the pictures under `prefix` on `port`.
double WrkRate(const fs::path& work, int port, const std::string& prefix, const std::string& token,
               int seconds) {
  const fs::path script = work / "pictures.lua";
  std::ofstream lua(script);
  // The counter runs 1, 2, ... 1024 and back to 1, since 1024 % 1024 + 1 = 1. Each wrk thread runs
  // the script in a state of its own and so counts for itself.
  lua << "local i = 0\nwrk.headers[\"Authorization\"] = \"Bearer " << token
      << "\"\nrequest = function()\n  i = i % " << kPictures
      << " + 1\n  return wrk.format(\"GET\", \"" << prefix << "\" .. i .. \".png\")\nend\n";
  lua.close();
  const fs::path report = work / "wrk.txt";
  // The quotes keep paths with spaces whole; wrk's error output goes to the report too, so that
  // the messages below can show it.
  const std::string command = "wrk -t4 -c32 -d" + std::to_string(seconds) + "s -s '" +
                              script.string() + "' http://127.0.0.1:" + std::to_string(port) +
                              "/ >'" + report.string() + "' 2>&1";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("wrk failed");
  const std::string text = ReadText(report);
  // wrk can finish with exit code 0 although requests failed. An error answer may be quicker than
  // a picture, so a run with any gives no valid rate.
  if (text.find("Non-2xx") != std::string::npos ||
      text.find("Socket errors") != std::string::npos) {
    throw std::runtime_error("wrk met errors: " + text);
  }
  const std::size_t at = text.find("Requests/sec:");
  if (at == std::string::npos) throw std::runtime_error("wrk said: " + text);
  // "Requests/sec:" is 13 characters long; atof skips the spaces before the number.
  return std::atof(text.c_str() + at + 13);
}

// Builds one library and its exported PNGs, then takes three measurements from them, each keeping
// the best of its rounds, since other load on the machine only makes a round slower. The table
// comes at the very end, so an exception on the way leaves no rows printed.
int Run(const fs::path& qarres, const fs::path& work, int repeats) {
  // Everything in the work directory is deleted first, so it must hold nothing worth keeping. The
  // raw frame file, which is only appended to, also relies on this.
  fs::remove_all(work);
  const fs::path library_dir = work / "library";
  fs::create_directories(library_dir);
  std::printf("Making a library of %d pictures in %s ...\n", kPictures, library_dir.c_str());
  // Flushed so that the message shows before the long preparation.
  std::fflush(stdout);
  WriteFile(library_dir / "BMPUSER.RES", LibraryOfFixtures(kPictures));
  WriteFile(library_dir / "QARVGA.PAL", GamePaletteFile());
  const fs::path exported = work / "exported";
  const std::string export_command = "'" + qarres.string() + "' export '" +
                                     (library_dir / "BMPUSER.RES").string() + "' -o '" +
                                     exported.string() + "' >/dev/null";
  if (std::system(export_command.c_str()) != 0) throw std::runtime_error("qarres export failed");
  // The same files for nginx, at the server's addresses less the API's prefix; slot i + 1 holds
  // picture P{i}.
  const fs::path root = work / "nginx-root";
  fs::create_directories(root / "pictures");
  std::vector<fs::path> pngs;
  for (int i = 0; i < kPictures; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "P%04d.png", i);
    pngs.push_back(exported / name);
    fs::copy_file(pngs.back(), root / "pictures" / (std::to_string(i + 1) + ".png"));
  }
  std::vector<Row> rows;
  // Looked for first, so that a missing tool costs only the first row and the other two are still
  // measured.
  const bool have_wrk = std::system("command -v wrk >/dev/null 2>&1") == 0;
  const bool have_nginx = std::system("command -v nginx >/dev/null 2>&1") == 0;

  // Picture requests per second, warm: every picture asked for once before.
  const std::string rate_work = "qarres serve: picture requests/s, warm cache (wrk, 32 conns)";
  if (!have_wrk || !have_nginx) {
    rows.push_back({rate_work, "nginx-light serving the same PNG files",
                    "not measured: needs wrk and nginx-light", ">= 0.7x", "-"});
  } else {
    Server server = StartServer(qarres, library_dir, work);
    const int nginx_port = FreePort();
    const pid_t nginx = StartNginx(work / "nginx", root, nginx_port);
    const std::string api = "/api/libraries/BMPUSER.RES/pictures/";
    // Does two jobs: it asks for each picture once, which warms the cache, and it proves that both
    // servers send the same bytes, without which the rates could not be compared.
    for (int slot = 1; slot <= kPictures; ++slot) {
      std::string body;
      if (Get(server.port, api + std::to_string(slot) + ".png", server.token, &body) != 200 ||
          body != ReadText(root / "pictures" / (std::to_string(slot) + ".png"))) {
        throw std::runtime_error("the server's picture " + std::to_string(slot) +
                                 " differs from qarres export's");
      }
    }
    double served = 0;
    double baseline = 0;
    // The two servers take turns, so that a slow drift of the machine touches both; the highest
    // rate of each counts.
    for (int round = 0; round < repeats; ++round) {
      served = std::max(served, WrkRate(work, server.port, api, server.token, 3));
      baseline = std::max(baseline, WrkRate(work, nginx_port, "/pictures/", "", 3));
    }
    // Both are ended before the next rows are timed.
    EndChild(nginx);
    EndChild(server.pid);
    const double ratio = served / baseline;
    // The goal is tested on the unrounded ratio: 0.696 prints as 0.70x and is still a NO.
    rows.push_back({rate_work, "nginx-light serving the same PNG files (4 workers)",
                    Format("%.2fx", ratio) + " (" + Format("%.0f", served) + " vs " +
                        Format("%.0f", baseline) + " req/s)",
                    ">= 0.7x", ratio >= 0.7 ? "yes" : "NO"});
  }

  // The first answer of a picture, uncached, against libpng writing the same picture.
  {
    // The baseline writes the very pictures the server is asked for, decoded here from the
    // exported files, outside the timed part.
    std::vector<IndexedFrame> frames;
    for (int i = 0; i < kUncached; ++i)
      frames.push_back(ReadIndexedPng(pngs[static_cast<std::size_t>(i)]));
    const fs::path frame_file = work / "frames.raw";
    for (const IndexedFrame& frame : frames) AppendRawFrame(frame_file, frame);
    // Larger than any time to be expected, so the first round replaces it.
    double served = 1e9;
    double written = 1e9;
    for (int round = 0; round < repeats; ++round) {
      // A new server for each round, so that none of its pictures has been asked for before.
      Server server = StartServer(qarres, library_dir, work);
      Get(server.port, "/api/libraries", server.token);  // the server is up; no picture asked yet
      const double start = Now();
      for (int slot = 1; slot <= kUncached; ++slot) {
        // Each request opens its own connection, and that cost is part of the figure.
        if (Get(server.port, "/api/libraries/BMPUSER.RES/pictures/" + std::to_string(slot) + ".png",
                server.token) != 200) {
          throw std::runtime_error("a picture was not served");
        }
      }
      // Time per picture: 64 answers in 0.128 s make 2 ms each.
      served = std::min(served, (Now() - start) / kUncached);
      EndChild(server.pid);
      const fs::path out = work / "libpng";
      // Emptied each round, so that libpng creates its files anew every time instead of
      // overwriting them.
      fs::remove_all(out);
      fs::create_directories(out);
      const double write_start = Now();
      // One thread, to match the requests above, which go out one at a time.
      if (WriteFramesOnThreads(frame_file, out, 1) != 0) throw std::runtime_error("libpng failed");
      written = std::min(written, (Now() - write_start) / kUncached);
    }
    const double ratio = served / written;
    rows.push_back({"qarres serve: a picture's first answer, uncached (320x200)",
                    "libpng writing the same PNG to a file",
                    Format("%.2fx", ratio) + " (" + Format("%.2f ms", served * 1000) + " vs " +
                        Format("%.2f ms", written * 1000) + ")",
                    "<= 2.0x", ratio <= 2.0 ? "yes" : "NO"});
  }

  // The start: from the spawn to the library's answer, against qarres ls of it.
  {
    double started = 1e9;
    double listed = 1e9;
    const std::string ls =
        "'" + qarres.string() + "' ls '" + (library_dir / "BMPUSER.RES").string() + "' >/dev/null";
    // One round more than asked for: round 0 runs with cold file caches and is not counted, so 3
    // repeats make 4 rounds.
    for (int round = 0; round < repeats + 1; ++round) {
      const double start = Now();
      Server server = StartServer(qarres, library_dir, work);
      if (Get(server.port, "/api/libraries/BMPUSER.RES", server.token) != 200) {
        throw std::runtime_error("the library was not served");
      }
      // Taken before the server is ended, so that its shutdown does not count as start time.
      const double took = Now() - start;
      EndChild(server.pid);
      const double ls_start = Now();
      // Run through a shell, whose own start is part of the baseline.
      if (std::system(ls.c_str()) != 0) throw std::runtime_error("qarres ls failed");
      const double ls_took = Now() - ls_start;
      if (round > 0) {
        started = std::min(started, took);
        listed = std::min(listed, ls_took);
      }
    }
    const double ratio = started / listed;
    rows.push_back({"qarres serve: start on 1024 pictures, to the library's first answer",
                    "qarres ls of the same library",
                    Format("%.2fx", ratio) + " (" + Format("%.1f ms", started * 1000) + " vs " +
                        Format("%.1f ms", listed * 1000) + ")",
                    "<= 2.0x", ratio <= 2.0 ? "yes" : "NO"});
  }
  PrintTable(rows);
  return 0;
}

}  // namespace
}  // namespace torvex::bench

// Returns 2 for wrong usage and 1 when a measurement fails. A missed goal shows only in the table;
// the exit code stays 0.
int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: serve_bench QARRES WORK_DIR [--repeats N]\n");
    return 2;
  }
  int repeats = 3;
  // Zero, a negative number or a word gives 1, because the best-of loops need at least one round
  // to set their figures.
  if (argc == 5 && std::string(argv[3]) == "--repeats") repeats = std::max(1, std::atoi(argv[4]));
  // Writing to a closed pipe then fails with an error instead of killing this program while its
  // servers still run.
  std::signal(SIGPIPE, SIG_IGN);
  try {
    return torvex::bench::Run(argv[1], argv[2], repeats);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "serve_bench: %s\n", error.what());
    return 1;
  }
}
