#pragma once

#include <filesystem>
#include <memory>
#include <string>

// The studio's HTTP server: the API of docs/studio-api.md over the libraries of one directory,
// and the page built into the program.
namespace torvex::studio {

struct ServeSettings {
  std::filesystem::path directory;  // absolute
  std::string directory_shown;      // as given
  std::string listen = "127.0.0.1";
  int port = 0;  // 0: a free one
  bool read_only = false;
};

class StudioServer {
 public:
  StudioServer(ServeSettings settings, std::string token);
  ~StudioServer();
  StudioServer(const StudioServer&) = delete;
  StudioServer& operator=(const StudioServer&) = delete;

  // Takes the port; false with the reason when it cannot.
  bool Bind(std::string& reason);
  int port() const;
  // Serves until Stop; a request in flight is finished first.
  void Run();
  // From any thread: takes no new connection or change, ends the event streams.
  void Stop();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace torvex::studio
