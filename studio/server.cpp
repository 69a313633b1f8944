/*
 * Serves the picture libraries of one directory over HTTP: listings, pictures and exports, uploads
 * and other changes, and a stream of events when a library changes. A request first passes Admit,
 * which checks its host, token, origin and body length, and then reaches the handler that Routes
 * bound to its path. Reading handlers open the library, make a body and hand it to Answer, which
 * replies 304 when the ETag matches; several keep what they made in caches under cache_mutex_.
 * Handlers that change a library take change_mutex_ and look at stopping_ once more before they
 * begin. Bind must succeed before Run, because it sets the hosts and the cookie name Admit
 * compares with; Stop comes from another thread and ends Run.
 */
#include "studio/server.h"

#include <dirent.h>
#include <httplib.h>
#include <sys/stat.h>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <semaphore>
#include <string_view>
#include <utility>

#include "app/qarres/changes.h"
#include "app/qarres/imports.h"
#include "app/qarres/json.h"
#include "app/qarres/outputs.h"
#include "app/qarres/qarres.h"
#include "library/names.h"
#include "studio/libraries.h"
#include "studio/page.h"
#include "studio/screens.h"
#include "studio/security.h"
#include "studio/watch.h"
#include "studio/workers.h"

namespace torvex::studio {

namespace {

using httplib::Request;
using httplib::Response;

// A connection holds a worker thread for as long as it is kept alive: with fewer threads than a
// load's connections, the others wait for one to close.
constexpr std::size_t kWorkerThreads = 32;
// The uploads read at once, each held whole after its reading (at most kMaxBody): the rest wait.
constexpr std::ptrdiff_t kUploadsAtOnce = 16;
// An open event stream occupies a worker thread for its whole life, so at most 8 of the 32 workers
// can be tied up this way and the others stay free for short requests.
constexpr int kMaxEventStreams = 8;
// 32 MiB. It is applied three times: by the HTTP library, by Admit to the announced
// Content-Length, and by ReadUpload to the bytes as they come, which also covers a body sent
// without a length.
constexpr std::size_t kMaxBody = 32u << 20;
// 16 MiB for one file, so two files of full size already use up kMaxBody.
constexpr std::size_t kMaxFileBytes = 16u << 20;
constexpr std::size_t kMaxFiles = 64;
// Bounds what is held in memory for the raw "name" part of an upload. It is far looser than a
// stored name; whether the text makes a picture name is decided later, by the import code.
constexpr std::size_t kMaxNameBytes = 255;
constexpr std::size_t kMaxJsonBody = 4096;
// The longest an event stream stays silent. The comment line sent then also makes a closed
// connection show itself, as the write fails and the stream ends.
constexpr std::chrono::seconds kKeepAliveComment{15};
// Cookies are kept per host, whatever the port: each server's cookie carries its port in its name,
// so that servers running side by side do not take each other's token.
std::string CookieName(int port) { return "qarres_token_" + std::to_string(port); }

// The page may load scripts and styles from this server alone, which also rules out inline ones.
// Images may come from data: addresses too, because Preview sends its pictures that way.
constexpr std::string_view kSecurityPolicy =
    "default-src 'self'; img-src 'self' data: blob:; style-src 'self'; script-src 'self'; "
    "connect-src 'self'; object-src 'none'; base-uri 'none'; frame-ancestors 'none'";

// The HTTP library compresses an answer whose type it knows, and with brotli at its slowest setting
// when the browser takes that (a third of a second for the listing of 1024 pictures, against a
// few milliseconds to send it whole over the loopback): JSON goes with its charset named, a type
// the library does not take for one of its own, and so as it is.
constexpr const char* kJsonType = "application/json; charset=utf-8";

// The error answer of the API: {"error", "hint"}.
void Fail(Response& res, int status, std::string_view error, std::string_view hint = {}) {
  // The body is set along with the status, and the error handler set in Impl's constructor relies
  // on that: it fills in an answer only when the body is still empty.
  res.status = status;
  std::string body = "{\"error\": " + qarres::JsonString(error);
  if (!hint.empty()) body += ", \"hint\": " + qarres::JsonString(hint);
  body += "}\n";
  res.set_content(body, kJsonType);
}

// Decides by method alone, so POST .../preview counts as a change although it stores nothing: it
// too needs the page's Origin or a bearer token, and is refused under read_only.
bool IsChange(const Request& req) {
  return req.method == "POST" || req.method == "PUT" || req.method == "DELETE" ||
         req.method == "PATCH";
}

// Answers `body` unless the request already has it: a GET whose If-None-Match names the ETag.
void Answer(const Request& req, Response& res, const std::string& etag, const std::string& body,
            std::string_view type) {
  // The comparison is with one quoted tag, character for character. A list of tags, a weak tag or
  // "*" does not match and simply gets the whole body. The ETag header is set first, so the 304
  // carries it as well.
  const std::string quoted = "\"" + etag + "\"";
  res.set_header("ETag", quoted);
  if (req.get_header_value("If-None-Match") == quoted) {
    res.status = 304;
    return;
  }
  res.status = 200;
  // Every body goes as it is. Given one whole, the HTTP library compresses text, SVG and its own
  // JSON type with brotli at its slowest setting: 10 to 17 ms for each file of the page at every
  // load, where the loopback carries the file in half a millisecond. It leaves alone what comes
  // from a provider of known length.
  auto bytes = std::make_shared<const std::string>(body);
  // The library calls the provider after the handler has returned, when the handler's own strings
  // are gone. The lambda therefore shares ownership of the copy made above, and callers may move
  // or drop their body once Answer returns.
  res.set_content_provider(
      bytes->size(), std::string(type),
      [bytes](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        return sink.write(bytes->data() + offset, length);
      });
}

// Bytes made for an answer, as the HTTP library takes a body.
std::string BodyOf(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::string Base64(std::span<const std::uint8_t> bytes) {
  // Three bytes become four digits of six bits. For the single byte 0x4D the group is 0x4D0000,
  // the first two digits are 19 and 16, and the missing bytes are padded: "TQ==".
  constexpr std::string_view kDigits =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  // The exact final length: the byte count is rounded up to a multiple of three, so 4 bytes
  // reserve (4 + 2) / 3 * 4 = 8 characters.
  text.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t left = bytes.size() - i;
    const std::uint32_t group = std::uint32_t{bytes[i]} << 16 |
                                (left > 1 ? std::uint32_t{bytes[i + 1]} << 8 : 0) |
                                (left > 2 ? std::uint32_t{bytes[i + 2]} : 0);
    text += kDigits[group >> 18 & 63];
    text += kDigits[group >> 12 & 63];
    text += left > 1 ? kDigits[group >> 6 & 63] : '=';
    text += left > 2 ? kDigits[group & 63] : '=';
  }
  return text;
}

// A picture name's two JSON fields, "name" (escaped as ls shows it) and "name_hex".
std::string NameFields(std::string_view name) {
  library::PictureName stored;
  // Anything past the capacity is cut off here, so both fields describe the same stored bytes even
  // when a longer text is passed in.
  stored.Assign(name.substr(0, library::kNameCapacity));
  return "\"name\": " + qarres::JsonString(library::EscapedName(stored)) + ", \"name_hex\": \"" +
         HexOf(stored.view()) + "\"";
}

// The bytes of a name given as hex digits, two a byte, at most the eight a name holds.
std::optional<std::string> FromHex(std::string_view hex) {
  // An odd count cannot be whole bytes. An empty text passes and yields an empty name, so a
  // request without name_hex is not refused here.
  if (hex.size() % 2 != 0 || hex.size() > 2 * library::kNameCapacity) return std::nullopt;
  std::string bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    unsigned value = 0;
    // Parses exactly two characters and demands that both were used: "4A" gives 0x4A, while "4G"
    // stops after the first digit and is refused.
    const auto [end, error] = std::from_chars(hex.data() + i, hex.data() + i + 2, value, 16);
    if (error != std::errc() || end != hex.data() + i + 2) return std::nullopt;
    bytes += static_cast<char>(value);
  }
  return bytes;
}

// A whole number from `text` within [low, high].
std::optional<int> NumberIn(std::string_view text, int low, int high) {
  int value = 0;
  // from_chars skips no spaces and takes no plus sign, so " 5", "+5", "5x" and an empty text all
  // give nothing, as does a number too large for an int.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
    return std::nullopt;
  }
  return value;
}

// The name of a file in `directory` that equals `wanted` without regard to case and is a plain
// file, not a link.
std::optional<std::string> PlainFileNamed(const std::filesystem::path& directory,
                                          std::string_view wanted) {
  DIR* listing = ::opendir(directory.c_str());
  if (listing == nullptr) return std::nullopt;
  std::optional<std::string> found;
  // Both sides are folded with the same function, so the match does not depend on how the file was
  // written to disk.
  const std::string upper = library::UpperCase(wanted);
  while (const dirent* entry = ::readdir(listing)) {
    if (library::UpperCase(entry->d_name) != upper) continue;
    // The entry is looked at through the open directory and without following links, so a link
    // with the right name is passed over even if it leads to a plain file.
    struct stat st {};
    if (::fstatat(::dirfd(listing), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode)) {
      found = entry->d_name;
      // An exact spelling wins and ends the search. Without one, the last match in the order of
      // the directory listing is returned.
      if (found == wanted) break;
    }
  }
  ::closedir(listing);
  return found;
}

}  // namespace

// Everything the server holds between requests. Handlers run at once on several worker threads, so
// what they change here is atomic or guarded by one of the two mutexes; the rest is set before Run
// and then left alone.
class StudioServer::Impl {
 public:
  // watch_ is built from settings_.directory and not from the parameter, which has been moved from
  // by then. This works because settings_ is declared before watch_.
  Impl(ServeSettings settings, std::string token)
      : settings_(std::move(settings)), token_(std::move(token)), watch_(settings_.directory) {
    // The HTTP library takes ownership of the pool returned here and deletes it when listening
    // ends.
    http_.new_task_queue = [] { return new WarmFirstPool(kWorkerThreads); };
    http_.set_payload_max_length(kMaxBody);
    // An answer goes out in pieces (the head, then the body): without this each waits for the
    // ACK of the one before.
    http_.set_tcp_nodelay(true);
    // A kept connection holds its worker, so it is let go after 100 requests or 3 idle seconds,
    // whichever comes first.
    http_.set_keep_alive_max_count(100);
    http_.set_keep_alive_timeout(3);
    // A peer that stalls for 10 seconds while sending or receiving loses its connection, which
    // gives the worker back.
    http_.set_read_timeout(10);
    http_.set_write_timeout(10);
    // "no-cache" lets the browser store an answer but makes it ask again before using it. With the
    // ETags that Answer sets, the reply to that question is usually a short 304.
    http_.set_default_headers({{"Content-Security-Policy", std::string(kSecurityPolicy)},
                               {"X-Content-Type-Options", "nosniff"},
                               {"Referrer-Policy", "no-referrer"},
                               {"Cache-Control", "no-cache"}});
    // A client that sends "Expect: 100-continue" holds its body back until told to go on. Running
    // Admit at this point refuses a change or an oversized upload before the body is sent.
    http_.set_expect_100_continue_handler(
        [this](const Request& req, Response& res) { return Admit(req, res) ? 100 : res.status; });
    // "Handled" sends the response as Admit left it, and no route is tried. That covers the
    // redirect that takes the token out of the address as well as the refusals.
    http_.set_pre_routing_handler([this](const Request& req, Response& res) {
      return Admit(req, res) ? httplib::Server::HandlerResponse::Unhandled
                             : httplib::Server::HandlerResponse::Handled;
    });
    // Answers the library refuses by itself come without a body; they are given the API's JSON
    // form here. After the first Fail the body is no longer empty, so the later tests do not
    // replace it.
    http_.set_error_handler([](const Request&, Response& res) {
      if (res.body.empty() && res.status == 404) Fail(res, 404, "no such address");
      if (res.body.empty() && res.status == 413) Fail(res, 413, "the request is too large");
      if (res.body.empty() && res.status == 400) Fail(res, 400, "a malformed request");
    });
    // The exception's own text is left out of the answer, which stays the same whatever was
    // thrown.
    http_.set_exception_handler([](const Request&, Response& res, const std::exception_ptr&) {
      Fail(res, 500, "the server met a fault it did not expect");
    });
    Routes();
  }

  // Call once, before Run. The workers later read port_, hosts_ and cookie_name_ without a lock,
  // which holds because nothing writes them after this.
  bool Bind(std::string& reason) {
    // A configured port of 0 lets the system choose one and takes the number it reports; a fixed
    // port becomes -1 when binding fails. Both failures then meet the same test below.
    const int port =
        settings_.port == 0
            ? http_.bind_to_any_port(settings_.listen)
            : (http_.bind_to_port(settings_.listen, settings_.port) ? settings_.port : -1);
    if (port <= 0) {
      reason = "cannot listen on " + settings_.listen +
               (settings_.port == 0 ? std::string() : ":" + std::to_string(settings_.port));
      return false;
    }
    port_ = port;
    // The allowed hosts and the cookie's name contain the real port, so they can be made only now.
    // Until then hosts_ is empty and Admit would refuse every request.
    hosts_ = AllowedHosts(settings_.listen, port_);
    cookie_name_ = CookieName(port_);
    return true;
  }

  int port() const { return port_; }

  // Blocks the calling thread until Stop is called.
  void Run() { http_.listen_after_bind(); }

  // May be called from another thread while Run blocks. stopping_ is set first, so that a change
  // still waiting for change_mutex_ gives up when its turn comes, and an event stream ends when
  // its wait returns.
  void Stop() {
    stopping_ = true;
    watch_.Stop();
    http_.stop();
  }

 private:
  // The checks every request passes before anything is read for it; false with the refusal in
  // `res`.
  bool Admit(const Request& req, Response& res) {
    // The comparison is exact, port included. A request that arrives under another host name is
    // refused, even when that name resolves to this server's address.
    const std::string host = req.get_header_value("Host");
    if (std::ranges::find(hosts_, host) == hosts_.end()) {
      Fail(res, 403, "this server answers only to its own address",
           "open the address qarres serve printed");
      return false;
    }
    // The address printed at the start carries the token as a parameter. It is judged by itself: a
    // wrong one is refused even when the request also has a valid cookie.
    if (req.method == "GET" && req.has_param("token")) {
      if (!TokenMatches(req.get_param_value("token"), token_)) {
        Fail(res, 403, "the token is wrong", "open the address qarres serve printed");
        return false;
      }
      // The token leaves the address bar and lives on in a cookie no script reads.
      res.status = 303;
      // Returning false here is no refusal: it sends the 303, and the browser comes back to the
      // same address with the cookie and without the parameter.
      res.set_header("Location", WithoutToken(req.target));
      // No lifetime is given, so the browser drops the cookie when its session ends.
      // SameSite=Strict keeps it off requests that other sites cause.
      res.set_header("Set-Cookie",
                     cookie_name_ + "=" + token_ + "; HttpOnly; SameSite=Strict; Path=/");
      return false;
    }
    const std::string authorization = req.get_header_value("Authorization");
    // An Authorization header of this form settles the matter alone: with a wrong bearer token the
    // cookie is not looked at.
    const bool bearer = authorization.starts_with("Bearer ");
    // CookieValue returns a view into this string, so it must be a named variable that outlives
    // the comparison below.
    const std::string cookies = req.get_header_value("Cookie");
    const std::optional<std::string_view> cookie = CookieValue(cookies, cookie_name_);
    // substr(7) skips "Bearer ", which is seven characters with its space.
    const bool authorised = bearer ? TokenMatches(std::string_view(authorization).substr(7), token_)
                                   : cookie && TokenMatches(*cookie, token_);
    if (!authorised) {
      Fail(res, 403, "this request carries no valid token",
           "open the address qarres serve printed, or send Authorization: Bearer TOKEN");
      return false;
    }
    if (IsChange(req)) {
      const bool has_origin = req.has_header("Origin");
      const std::string origin = req.get_header_value("Origin");
      const bool own_origin = std::ranges::any_of(
          hosts_, [&](const std::string& allowed) { return origin == "http://" + allowed; });
      // With an Origin header, it must be the server's own, even when a bearer token is sent.
      // Without one, the cookie is not enough and a bearer token is needed, which lets scripts
      // make changes.
      if (has_origin ? !own_origin : !bearer) {
        Fail(res, 403, "a change is taken only from the studio's own page",
             "send it from the page, or from a script with Authorization: Bearer TOKEN");
        return false;
      }
      if (settings_.read_only) {
        Fail(res, 403, "the server was started with --read-only: nothing is changed");
        return false;
      }
      // An early refusal that spares reading the body. A stop can still come after it, so the
      // handlers that change a library test the flag again under change_mutex_.
      if (stopping_) {
        Fail(res, 503, "the server is stopping; the change was not begun");
        return false;
      }
    }
    // A body without a length is read only where the reading counts it against the caps: the
    // uploads. Anywhere else it would be read whole, however long.
    if (req.has_header("Transfer-Encoding") && !IsUpload(req)) {
      Fail(res, 411, "a body here needs a Content-Length");
      // The body stays unread on the connection, where it would stand in the way of a next
      // request, so the connection is not kept.
      res.set_header("Connection", "close");
      return false;
    }
    if (req.has_header("Content-Length")) {
      const std::string length = req.get_header_value("Content-Length");
      std::uint64_t value = 0;
      const auto [end, error] =
          std::from_chars(length.data(), length.data() + length.size(), value);
      // A length that is no plain number, or too large for 64 bits, is treated like one over the
      // limit. 33554432 is still taken, 33554433 is not.
      if (error != std::errc() || end != length.data() + length.size() || value > kMaxBody) {
        Fail(res, 413,
             "the request is larger than the " + std::to_string(kMaxBody >> 20) +
                 " MiB the server takes",
             "send fewer or smaller files at a time");
        res.set_header("Connection", "close");
        return false;
      }
    }
    return true;
  }

  // Admit runs before the routes are matched, so the path is recognised by its ending. A new
  // upload route needs an entry here, or its requests without a Content-Length are refused with
  // 411.
  static bool IsUpload(const Request& req) {
    return req.method == "POST" &&
           (req.path.ends_with("/preview") || req.path.ends_with("/import"));
  }

  // The request's address without its token parameter.
  static std::string WithoutToken(std::string_view target) {
    // For "/?token=ab&view=2" the location starts as "/" and the query is cut at each "&";
    // "token=ab" is dropped, "view=2" is kept, and the result is "/?view=2". With nothing kept the
    // question mark goes too.
    const std::size_t question = target.find('?');
    std::string location(target.substr(0, question));
    if (question == std::string_view::npos) return location;
    std::string_view query = target.substr(question + 1);
    std::string kept;
    while (!query.empty()) {
      const std::size_t amp = query.find('&');
      const std::string_view pair = query.substr(0, amp);
      query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
      // The equals sign is part of the test, so a parameter such as "tokens=1" is kept.
      if (pair.starts_with("token=") || pair == "token") continue;
      kept += (kept.empty() ? "" : "&") + std::string(pair);
    }
    return kept.empty() ? location : location + "?" + kept;
  }

  // Handlers read their captures by number: where a route has them, 1 is the library's name (or
  // the palette file's extension), 2 the slot and 3 the picture's format. A change to a pattern's
  // groups must be followed there. "[^/]+" takes no slash, so the route of one library does not
  // swallow the longer paths below it.
  void Routes() {
    // The pictures first: the routes are tried in order, and they are most of the requests.
    http_.Get("/api/libraries/([^/]+)/pictures/([^/]+)\\.(png|bmp)",
              [this](const Request& req, Response& res) { Picture(req, res, false); });
    http_.Get("/api/libraries/([^/]+)/pictures/([^/]+)/thumb\\.png",
              [this](const Request& req, Response& res) { Picture(req, res, true); });
    http_.Get("/", [](const Request& req, Response& res) { ServePage(req, res, "index.html"); });
    http_.Get("/static/(.+)",
              [](const Request& req, Response& res) { ServePage(req, res, req.matches[1].str()); });
    http_.Get("/api/libraries", [this](const Request& req, Response& res) { Libraries(req, res); });
    http_.Get("/api/libraries/([^/]+)",
              [this](const Request& req, Response& res) { Library(req, res, req.matches[1]); });
    http_.Get("/api/libraries/([^/]+)/sheet\\.png",
              [this](const Request& req, Response& res) { Sheet(req, res); });
    http_.Get("/api/libraries/([^/]+)/export\\.zip",
              [this](const Request& req, Response& res) { Archive(req, res); });
    http_.Get("/api/palette\\.(gpl|png)",
              [this](const Request& req, Response& res) { PaletteFile(req, res); });
    http_.Get("/api/libraries/([^/]+)/pictures/([^/]+)/screen\\.png",
              [this](const Request& req, Response& res) { Screen(req, res); });
    http_.Get("/api/screens", [this](const Request& req, Response& res) { Screens(req, res); });
    http_.Get("/api/palette", [this](const Request& req, Response& res) { Palette(req, res); });
    http_.Get("/api/events", [this](const Request& req, Response& res) { Events(req, res); });
    http_.Delete("/api/libraries/([^/]+)/pictures/([^/]+)",
                 [this](const Request& req, Response& res) { Delete(req, res); });
    // Handlers that take a ContentReader get the request before its body is read, and so can set
    // their own limits on it.
    http_.Post("/api/libraries/([^/]+)/pictures/([^/]+)/rename",
               [this](const Request& req, Response& res, const httplib::ContentReader& reader) {
                 Rename(req, res, reader);
               });
    http_.Post("/api/libraries/([^/]+)/preview",
               [this](const Request& req, Response& res, const httplib::ContentReader& reader) {
                 Preview(req, res, reader);
               });
    http_.Post("/api/libraries/([^/]+)/import",
               [this](const Request& req, Response& res, const httplib::ContentReader& reader) {
                 Import(req, res, reader);
               });
  }

  static void ServePage(const Request& req, Response& res, const std::string& path) {
    const PageFile* file = FindPageFile(path);
    if (file == nullptr) {
      Fail(res, 404, "no such file of the page");
      return;
    }
    // The tag is a hash of the file's bytes, so a browser fetches the file again only when its
    // content differs.
    Answer(req, res, "page-" + std::to_string(std::hash<std::string_view>{}(file->bytes)),
           std::string(file->bytes), ContentTypeOf(file->path));
  }

  // Opens a library the request names; false after the error answer.
  static bool Open(Response& res, const std::string& name, OpenedLibrary& opened) {
    dos::DosError error = dos::DosError::kNone;
    switch (OpenLibrary(name, opened, error)) {
      case OpenOutcome::kOpened: return true;
      case OpenOutcome::kNoSuchLibrary:
        Fail(res, 404, "no library of that name in the directory",
             "GET /api/libraries lists the libraries by their names");
        return false;
      case OpenOutcome::kUnreadable:
        // An interrupted read says nothing lasting about the file, so it is answered as a passing
        // condition; other read errors are answered as not found.
        Fail(res, error == dos::DosError::kInterrupted ? 503 : 404,
             "the library cannot be read: " + std::string(dos::DescribeError(error)));
        return false;
    }
    return false;
  }

  // One library of the listing, cached until its file changes.
  std::string LibraryEntry(const LibraryFile& file) {
    // Taken before the library is opened and checked. If the file changes after this, the states
    // compared below no longer agree and the result is not kept.
    std::optional<LibraryState> state = StateOf(settings_.directory, file.name);
    // Whether the file still is what the listing looked at.
    const bool as_listed = state && VersionOf(state->stamp, state->index) == file.version;
    // The cached entry is used only for the version the listing saw, because that version is also
    // written into the entry and into the listing's ETag.
    if (as_listed) {
      const std::lock_guard lock(cache_mutex_);
      const auto found = listing_cache_.find(file.name);
      if (found != listing_cache_.end() && found->second.first == *state) {
        return found->second.second;
      }
    }
    // On a miss the whole library is opened and checked, which is the work the cache saves. The
    // lock is not held meanwhile, so two requests may do it side by side.
    OpenedLibrary opened(settings_.directory);
    dos::DosError error = dos::DosError::kNone;
    const OpenOutcome outcome = OpenLibrary(file.name, opened, error);
    std::vector<library::LibraryProblem> problems;
    int pictures = 0;
    if (outcome == OpenOutcome::kOpened) {
      problems = library::CheckLibrary(opened.files, opened.view);
      if (opened.view.has_index) {
        // Counting starts at slot 1, and a Clen of 0 marks a slot without a picture.
        for (int slot = 1; slot <= library::kLastSlot; ++slot) {
          if (opened.view.index[static_cast<std::size_t>(slot)].Clen != 0) ++pictures;
        }
      }
    } else {
      // A library that cannot be opened still gets an entry, with "whole" false and this problem,
      // so one unreadable file does not spoil the listing. Slot 0 stands for the library as a
      // whole.
      problems.push_back({0, "unreadable",
                          outcome == OpenOutcome::kUnreadable
                              ? "the file cannot be read: " + std::string(dos::DescribeError(error))
                              : "the file changed while it was looked at"});
    }
    const std::optional<std::string_view> target = TargetOf(file.name);
    std::string json =
        "{\"file\": " + qarres::JsonString(file.name) +
        ", \"target\": " + (target ? "\"" + std::string(*target) + "\"" : std::string("null")) +
        ", \"pictures\": " + std::to_string(pictures) +
        ", \"bytes\": " + std::to_string(file.stamp.size) +
        ", \"whole\": " + (problems.empty() ? "true" : "false") +
        ", \"problems\": " + ProblemsJson(problems) + ", \"version\": \"" + file.version + "\"}";
    // Kept only when the state taken before, the listing's version and the opened file's version
    // agree. Otherwise the text is still returned, but may mix two states of the file.
    if (outcome == OpenOutcome::kOpened && as_listed && opened.Version() == file.version) {
      const std::lock_guard lock(cache_mutex_);
      listing_cache_[file.name] = {std::move(*state), json};
    }
    return json;
  }

  void Libraries(const Request& req, Response& res) {
    const std::vector<LibraryFile> files = ListLibraries(settings_.directory);
    std::string json = "{\"directory\": " + qarres::JsonString(settings_.directory_shown) +
                       ", \"read_only\": " + (settings_.read_only ? "true" : "false") +
                       ", \"libraries\": [";
    // The tag is hashed from the versions of the listed files in their order, so a file added,
    // removed or changed gives another tag.
    std::string etag = "libraries";
    for (std::size_t i = 0; i < files.size(); ++i) {
      json += (i == 0 ? "\n  " : ",\n  ") + LibraryEntry(files[i]);
      etag += '-';
      etag += files[i].version;
    }
    json += files.empty() ? "]}\n" : "\n]}\n";
    Answer(req, res, std::to_string(std::hash<std::string>{}(etag)), json, kJsonType);
  }

  // Answers with the library's problems and its used slots. The library is opened each time, since
  // its state is the cache's key; what a hit saves is the check and the building of the JSON.
  void Library(const Request& req, Response& res, const std::string& name) {
    OpenedLibrary opened(settings_.directory);
    if (!Open(res, name, opened)) return;
    const std::string version = opened.Version();
    const std::string etag = "library-" + version;
    LibraryState state{opened.stamp, std::string(opened.IndexText())};
    {
      const std::lock_guard lock(cache_mutex_);
      const auto found = library_cache_.find(name);
      if (found != library_cache_.end() && found->second.first == state) {
        // Answering under the lock is cheap, as Answer only copies the body into the response;
        // sending it happens after the handler has returned.
        Answer(req, res, etag, found->second.second, kJsonType);
        return;
      }
    }
    library::LibraryView& view = opened.view;
    const std::vector<library::LibraryProblem> problems = library::CheckLibrary(opened.files, view);
    std::string json = "{\"file\": " + qarres::JsonString(name) + ", \"version\": \"" + version +
                       "\", \"file_size\": " + std::to_string(view.file_size) +
                       ", \"whole\": " + (problems.empty() ? "true" : "false") +
                       ", \"problems\": " + ProblemsJson(problems) + ", \"pictures\": [";
    bool first = true;
    if (view.has_index) {
      for (int slot = 1; slot <= library::kLastSlot; ++slot) {
        const library::IndexEntry& entry = view.index[static_cast<std::size_t>(slot)];
        if (entry.Clen == 0) continue;
        // Whole, as ls says it: the check found its bytes inside the file, of the right length
        // and sum. A slot the check passes over (a bad name, a half-made library) is unpacked
        // here.
        const auto of_slot = [&](std::initializer_list<std::string_view> kinds) {
          // A problem with slot 0 concerns the whole library and so counts for each of its slots.
          return std::ranges::any_of(problems, [&](const library::LibraryProblem& p) {
            return (p.slot == slot || p.slot == 0) &&
                   std::ranges::find(kinds, p.kind) != kinds.end();
          });
        };
        // In a half-made library every used slot is examined by itself, so sound pictures in it
        // still show as whole. A slot with neither kind of problem is judged from the check's
        // findings, without unpacking it again.
        const bool whole = of_slot({"bad-name", "half-made"})
                               ? library::ExamineSlot(view, slot).whole()
                               : !of_slot({"outside-file", "length", "checksum"});
        json += (first ? "\n  " : ",\n  ") + qarres::PictureJson(slot, entry, whole);
        first = false;
      }
    }
    json += first ? "]}\n" : "\n]}\n";
    {
      // The lock was let go while the answer was made. Two requests may both have made it, and the
      // later one replaces the earlier, each stored with its own state.
      const std::lock_guard lock(cache_mutex_);
      library_cache_[name] = {std::move(state), json};
    }
    Answer(req, res, etag, json, kJsonType);
  }

  // The probing runs at the first request that needs it, and others arriving meanwhile wait for
  // it. The list is not changed afterwards, so the reference can be read without a lock.
  const std::vector<ScreenAdapter>& Adapters() {
    std::call_once(adapters_probed_, [this] { adapters_ = ProbeAdapters(); });
    return adapters_;
  }

  void Screens(const Request& req, Response& res) {
    Answer(req, res, "screens", ScreensJson(Adapters()), kJsonType);
  }

  // Draws the picture as SHOW would on an emulated adapter, "vesa-s3" at 800x600 unless the
  // request says otherwise. The parameters are checked before the library is opened.
  void Screen(const Request& req, Response& res) {
    const std::string adapter_id =
        req.has_param("adapter") ? req.get_param_value("adapter") : "vesa-s3";
    const std::string mode_id = req.has_param("mode") ? req.get_param_value("mode") : "800x600";
    const auto adapter = std::ranges::find(Adapters(), adapter_id, &ScreenAdapter::id);
    if (adapter == Adapters().end()) {
      Fail(res, 400, "no emulated adapter is called \"" + adapter_id + "\"",
           "GET /api/screens lists them");
      return;
    }
    // For "800x600" the x is at 3, so the parts are "800" and "600". Without an x the height is
    // missing, and with a second x the rest is no number; both are refused below.
    const std::size_t x = mode_id.find('x');
    const std::optional<int> width = NumberIn(std::string_view(mode_id).substr(0, x), 1, 4096);
    const std::optional<int> height =
        x == std::string::npos ? std::nullopt
                               : NumberIn(std::string_view(mode_id).substr(x + 1), 1, 4096);
    if (!width || !height) {
      Fail(res, 400, "the mode is WIDTHxHEIGHT, as 800x600", "GET /api/screens lists them");
      return;
    }
    OpenedLibrary opened(settings_.directory);
    const std::optional<int> slot = Slot(res, req.matches[2].str(), opened, req.matches[1]);
    if (!slot) return;
    const library::IndexEntry entry = opened.view.index[static_cast<std::size_t>(*slot)];
    const std::string etag = PictureTag(opened, *slot, "screen-" + adapter_id + "-" + mode_id);
    // Tested before the drawing and not left to Answer, so a browser that has the screen already
    // costs no emulation.
    if (req.get_header_value("If-None-Match") == "\"" + etag + "\"") {
      res.set_header("ETag", "\"" + etag + "\"");
      res.status = 304;
      return;
    }
    // Read as SHOW reads it: the count is not looked at, a short stream leaves zeros behind.
    viewer::PictureBuffer picture{library::ReadStoredPicture(opened.view.file, entry).bytes};
    const ScreenPage page =
        DrawShowScreen(settings_.directory, adapter->kind,
                       {static_cast<std::uint16_t>(*width), static_cast<std::uint16_t>(*height)},
                       entry, std::move(picture));
    // An empty PNG means the drawing was refused, and the refusal text says why.
    if (page.png.empty()) {
      Fail(res, 422, page.refusal, "GET /api/screens lists the modes of each adapter");
      return;
    }
    Answer(req, res, etag, BodyOf(page.png), "image/png");
  }

  // A parameter that is a whole number in [low, high], `fallback` when it is not given; nothing
  // after the error answer.
  static std::optional<int> Parameter(const Request& req, Response& res, const char* name, int low,
                                      int high, int fallback) {
    if (!req.has_param(name)) return fallback;
    const std::optional<int> value = NumberIn(req.get_param_value(name), low, high);
    if (!value) {
      Fail(res, 400,
           std::string(name) + " is a whole number from " + std::to_string(low) + " to " +
               std::to_string(high));
    }
    return value;
  }

  // A picture as export writes it: .png at a scale, .bmp, or the thumbnail, a .png at the largest
  // scale that fits the box.
  void Picture(const Request& req, Response& res, bool thumbnail) {
    // Only the first route has a third capture, so the thumbnail flag must be tested before it is
    // read.
    const bool bmp = !thumbnail && req.matches[3] == "bmp";
    // Just the full-size PNG reads "scale"; for a BMP or a thumbnail the parameter is ignored and
    // 1 stands in. In the same way "box" is read for thumbnails alone.
    const std::optional<int> asked_scale =
        thumbnail || bmp ? 1 : Parameter(req, res, "scale", 1, qarres::kMaxScale, 1);
    const std::optional<int> box = thumbnail ? Parameter(req, res, "box", 16, 512, 128) : 0;
    if (!asked_scale || !box) return;
    const std::optional<LoadedPalette> loaded = GamePalette(res);
    if (!loaded) return;
    const std::string type = bmp ? "image/bmp" : "image/png";
    // An answer made before for the same file, as its stamp and the palette's stand now, is
    // given again without reading the library.
    const std::string library = req.matches[1];
    // For a thumbnail the key holds the box and not the scale, since the scale is known only after
    // the library has been read.
    const std::string key = library + "\n" + req.matches[2].str() + "\n" +
                            (thumbnail ? "thumb-" + std::to_string(*box)
                                       : (bmp ? "bmp-" : "png-") + std::to_string(*asked_scale));
    // The state, the slot's index entry with the file's stamp, is taken before the library is
    // opened: a change after it makes the answer made below one that the next request does not
    // take from the cache. The answer is made from that entry and the bytes it points to alone.
    const std::optional<int> asked_slot = NumberIn(req.matches[2].str(), 1, library::kLastSlot);
    // Reads one index entry, at slot times kEntrySize, instead of the whole index. Without a
    // usable name or slot there is no state, and the cache is passed over; Slot below then gives
    // the error answer.
    std::optional<LibraryState> state =
        IsLibraryName(library) && asked_slot
            ? StateOf(settings_.directory, library,
                      static_cast<std::size_t>(*asked_slot) * library::kEntrySize,
                      library::kEntrySize)
            : std::nullopt;
    if (state) {
      std::shared_ptr<const MadePicture> made;
      {
        const std::lock_guard lock(cache_mutex_);
        const auto found = pictures_.find(key);
        // The palette's version must match too, because the same library bytes give other colours
        // under another palette.
        if (found != pictures_.end() && found->second->state == *state &&
            found->second->palette_version == loaded->version) {
          // The shared pointer keeps the picture alive after the lock is let go, even if Remember
          // empties the cache meanwhile.
          made = found->second;
        }
      }
      if (made) {
        if (thumbnail) res.set_header("X-Scale", std::to_string(made->scale));
        if (!made->warning.empty()) res.set_header("X-Warning", made->warning);
        Answer(req, res, made->etag, made->body, type);
        return;
      }
    }
    OpenedLibrary opened(settings_.directory);
    const std::optional<int> slot = Slot(res, req.matches[2].str(), opened, library);
    if (!slot) return;
    const library::IndexEntry& entry = opened.view.index[static_cast<std::size_t>(*slot)];
    int scale = *asked_scale;
    if (thumbnail) {
      // Grows the scale while both sides still fit. In a box of 128 a 40 by 30 picture reaches 120
      // by 90 at scale 3 and would be 160 wide at 4, so it stops at 3 unless kMaxScale is lower. A
      // picture larger than the box stays at 1.
      scale = 1;
      while (scale < qarres::kMaxScale && entry.Width * (scale + 1) <= *box &&
             entry.Height * (scale + 1) <= *box) {
        ++scale;
      }
      res.set_header("X-Scale", std::to_string(scale));
    }
    const std::string etag =
        PictureTag(opened, *slot, (bmp ? "bmp-" : "png-") + std::to_string(scale)) + "-" +
        loaded->version;
    const qarres::PictureFile file = qarres::ExportPicture(
        opened.view, *slot, bmp ? qarres::PictureFormat::kBmp : qarres::PictureFormat::kPng, scale,
        loaded->colours);
    // No bytes means the picture could not be exported. The refusal continues the sentence begun
    // here, so its text must fit after "the picture in slot N".
    if (file.bytes.empty()) {
      Fail(res, 422, "the picture in slot " + std::to_string(*slot) + " " + file.refusal);
      return;
    }
    if (!file.warning.empty()) res.set_header("X-Warning", file.warning);
    std::string body = BodyOf(file.bytes);
    // Must come before the body is moved into the cache below, since Answer takes its copy here.
    Answer(req, res, etag, body, type);
    // Kept only when the file opened is the one whose state was taken.
    if (state && state->stamp == opened.stamp) {
      Remember(key,
               std::make_shared<MadePicture>(MadePicture{std::move(*state), loaded->version, etag,
                                                         scale, file.warning, std::move(body)}));
    }
  }

  // An encoded picture, and what it was made from.
  struct MadePicture {
    // Holds the file's stamp and the index entry of this picture's slot alone, so it compares only
    // with a state taken for the same slot.
    LibraryState state;
    std::string palette_version;
    std::string etag;
    // Kept so that a cached thumbnail can repeat its X-Scale header.
    int scale = 1;
    std::string warning;
    std::string body;
  };

  // Keeps an encoded picture; the cache is emptied when it would pass its size.
  void Remember(const std::string& key, std::shared_ptr<const MadePicture> made) {
    // 64 MiB in total. A body over a sixteenth of that, 4 MiB, is not kept, so a few large
    // pictures cannot push out the many small ones.
    constexpr std::size_t kCacheBytes = 64u << 20;
    if (made->body.size() > kCacheBytes / 16) return;
    const std::lock_guard lock(cache_mutex_);
    // There is no order of use to evict by: the cache starts afresh when it is full. Requests
    // still answering from an old entry hold it through their shared pointer.
    if (cached_bytes_ + made->body.size() > kCacheBytes) {
      pictures_.clear();
      cached_bytes_ = 0;
    }
    // The sum grows with each store and goes back to 0 only with the clearing, so it is at least
    // the size of the bodies held.
    cached_bytes_ += made->body.size();
    pictures_[key] = std::move(made);
  }

  // Draws the pictures of a library on one image. The parameter, the palette and the library are
  // checked in that order, and the first failure has already written the answer when the handler
  // returns.
  void Sheet(const Request& req, Response& res) {
    const std::optional<int> scale = Parameter(req, res, "scale", 1, qarres::kMaxScale, 1);
    if (!scale) return;
    const std::optional<LoadedPalette> loaded = GamePalette(res);
    if (!loaded) return;
    const bmp::GamePalette* palette = &loaded->colours;
    const std::string& palette_version = loaded->version;
    OpenedLibrary opened(settings_.directory);
    if (!Open(res, req.matches[1], opened)) return;
    const std::string etag =
        "sheet-" + opened.Version() + "-" + std::to_string(*scale) + "-" + palette_version;
    // A match ends here, before the costly drawing. Answer then makes the same comparison and
    // sends 304, so the empty body is not used.
    if (req.get_header_value("If-None-Match") == "\"" + etag + "\"") {
      Answer(req, res, etag, {}, "image/png");
      return;
    }
    const qarres::SheetFile sheet = qarres::DrawSheet(opened.view, *scale, *palette);
    if (sheet.bytes.empty()) {
      Fail(res, 422,
           sheet.too_large.empty() ? "the library has no picture to draw" : sheet.too_large,
           "a smaller scale makes a smaller sheet");
      return;
    }
    Answer(req, res, etag, BodyOf(sheet.bytes), "image/png");
  }

  void Archive(const Request& req, Response& res) {
    const std::optional<LoadedPalette> loaded = GamePalette(res);
    if (!loaded) return;
    const bmp::GamePalette* palette = &loaded->colours;
    const std::string& palette_version = loaded->version;
    OpenedLibrary opened(settings_.directory);
    if (!Open(res, req.matches[1], opened)) return;
    const std::string etag = "zip-" + opened.Version() + "-" + palette_version;
    if (req.get_header_value("If-None-Match") == "\"" + etag + "\"") {
      Answer(req, res, etag, {}, "application/zip");
      return;
    }
    // Without an index there are no slots to read, so an empty list goes to the export instead of
    // an index that is not there.
    const std::vector<int> slots =
        opened.view.has_index ? qarres::SlotsInUse(opened.view.index) : std::vector<int>{};
    const qarres::ExportArchive archive =
        qarres::ExportZip(opened.view, slots, qarres::PictureFormat::kPng, 1, *palette);
    if (archive.bytes.empty()) {
      Fail(res, 500, "the archive could not be made: " + archive.failure);
      return;
    }
    std::string stem = req.matches[1].str();
    // Drops the name's last four characters, its extension. A shorter name would wrap the size
    // around, so this relies on Open having taken the name as a library's.
    stem.resize(stem.size() - 4);
    res.set_header("Content-Disposition",
                   "attachment; filename=\"" + qarres::SafeFileName(stem) + ".zip\"");
    Answer(req, res, etag, BodyOf(archive.bytes), "application/zip");
  }

  // The same palette in two forms. The tag starts with the form's name, since the version is the
  // same for both.
  void PaletteFile(const Request& req, Response& res) {
    const std::optional<LoadedPalette> loaded = GamePalette(res);
    if (!loaded) return;
    const bmp::GamePalette* palette = &loaded->colours;
    const std::string& palette_version = loaded->version;
    const bool gpl = req.matches[1] == "gpl";
    const std::vector<std::uint8_t> bytes =
        gpl ? qarres::PaletteGpl(*palette) : qarres::PalettePng(*palette);
    Answer(req, res, std::string(gpl ? "gpl-" : "png-") + palette_version, BodyOf(bytes),
           gpl ? "text/plain; charset=utf-8" : "image/png");
  }

  // One "file" part of an upload, with the name the client gave it. Its bytes grow piece by piece
  // in ReadUpload.
  struct UploadedFile {
    std::string file_name;
    std::vector<std::uint8_t> bytes;
  };
  struct Upload {
    std::vector<UploadedFile> files;
    // Set once a "name" part has begun, even if that part is empty, so a second one can be told
    // from the first.
    std::optional<std::string> name;
  };

  // One of the kUploadsAtOnce places for an upload, held while the handler runs.
  class UploadTurn {
   public:
    // Blocks the worker until one of the places is free. The destructor gives the place back on
    // every way out of the handler.
    explicit UploadTurn(std::counting_semaphore<kUploadsAtOnce>& places) : places_(places) {
      places_.acquire();
    }
    ~UploadTurn() { places_.release(); }
    UploadTurn(const UploadTurn&) = delete;
    UploadTurn& operator=(const UploadTurn&) = delete;

   private:
    std::counting_semaphore<kUploadsAtOnce>& places_;
  };

  // Reads an upload part by part, counting every byte against the caps as it comes: a part that
  // passes one stops the reading there, so no body is held whole past them. False after the
  // error answer.
  static bool ReadUpload(const Request& req, Response& res, const httplib::ContentReader& reader,
                         Upload& upload) {
    if (!req.is_multipart_form_data()) {
      Fail(res, 400, "an upload is multipart/form-data", "send the files as parts named file");
      return false;
    }
    // Counts the contents of the parts, names included, but not the boundaries and headers between
    // them.
    std::size_t total = 0;
    int status = 400;
    std::string refusal;
    bool in_name = false;
    // The first callback runs when a part begins, the second for each piece of its content, which
    // may come in many pieces. Returning false from either stops the reading and makes the reader
    // return false.
    const bool read = reader(
        [&](const httplib::MultipartFormData& part) {
          // Remembers for the content callback which kind of part its pieces belong to.
          in_name = part.name == "name";
          if (part.name == "file") {
            // Refuses the 65th file when its part begins, before its content is taken in.
            if (upload.files.size() == kMaxFiles) {
              status = 413;
              refusal = "more than " + std::to_string(kMaxFiles) + " files in one upload";
              return false;
            }
            upload.files.push_back({part.filename, {}});
            return true;
          }
          if (in_name && !upload.name) {
            upload.name.emplace();
            return true;
          }
          // Reached by a part with an unknown name and also by a second "name" part.
          refusal = "an upload has parts named file, and one named name";
          return false;
        },
        [&](const char* data, std::size_t length) {
          total += length;
          if (total > kMaxBody) {
            status = 413;
            refusal = "the upload is larger than the " + std::to_string(kMaxBody >> 20) +
                      " MiB the server takes";
            return false;
          }
          if (in_name) {
            // Tested before the piece is appended, so the name in memory stays within the limit.
            if (upload.name->size() + length > kMaxNameBytes) {
              refusal = "the name is longer than a picture name can be";
              return false;
            }
            upload.name->append(data, length);
            return true;
          }
          if (upload.files.empty()) return false;
          std::vector<std::uint8_t>& bytes = upload.files.back().bytes;
          // The limit is per file and is tested before the piece is stored. A single file thus
          // fails here at 16 MiB, well before the total can reach 32.
          if (bytes.size() + length > kMaxFileBytes) {
            status = 413;
            refusal = upload.files.back().file_name + " is larger than the " +
                      std::to_string(kMaxFileBytes >> 20) + " MiB the server takes for a file";
            return false;
          }
          bytes.insert(bytes.end(), data, data + length);
          return true;
        });
    // An empty refusal means that no limit above was passed: the body was malformed or broke off.
    if (!read) {
      Fail(res, status, refusal.empty() ? "the upload could not be read" : refusal,
           status == 413 ? "send fewer or smaller files at a time" : "");
      // The rest of the body was not read, so the connection cannot serve a next request.
      res.set_header("Connection", "close");
      return false;
    }
    if (upload.files.empty()) {
      Fail(res, 400, "the upload holds no file", "send the files as parts named file");
      return false;
    }
    // One name for several files would give them all the same one. This can be judged only now, as
    // the name may come before or after the files.
    if (upload.name && upload.files.size() != 1) {
      Fail(res, 400, "a name is given for one file only");
      return false;
    }
    return true;
  }

  // Shows what an import of these files would do, without storing them. The answer reflects the
  // index as it was when the library was opened; Import does not rely on it and decides anew.
  void Preview(const Request& req, Response& res, const httplib::ContentReader& reader) {
    // The first local variable, and so the last destroyed: the place is given back after the
    // upload's bytes are freed, which keeps the number of uploads in memory within the limit.
    const UploadTurn turn(uploads_);
    const std::optional<LoadedPalette> loaded = GamePalette(res);
    if (!loaded) return;
    OpenedLibrary opened(settings_.directory);
    if (!Open(res, req.matches[1], opened)) return;
    if (!opened.view.has_index) {
      Fail(res, 422, "the library is shorter than its index", "qarres check names what is wrong");
      return;
    }
    Upload upload;
    if (!ReadUpload(req, res, reader, upload)) return;
    std::string json = "{\"previews\": [";
    for (std::size_t i = 0; i < upload.files.size(); ++i) {
      const UploadedFile& file = upload.files[i];
      const qarres::ImportPreview preview = qarres::PreviewImport(
          file.bytes, file.file_name, upload.name, opened.view.index, loaded->colours);
      json += std::string(i == 0 ? "\n  " : ",\n  ") +
              "{\"file\": " + qarres::JsonString(file.file_name) +
              ", \"accepted\": " + (preview.accepted ? "true" : "false");
      // A refused file gets its reason in the list and the loop goes on, so one bad file does not
      // fail the others.
      if (!preview.accepted) {
        json += ", \"reason\": " + qarres::JsonString(preview.refusal.reason);
        if (!preview.refusal.hint.empty()) {
          json += ", \"hint\": " + qarres::JsonString(preview.refusal.hint);
        }
        // The name is left out when the refusal came before one was found.
        if (!preview.name.empty()) json += ", " + NameFields(preview.name);
        json += "}";
        continue;
      }
      json += ", " + NameFields(preview.name) + ", \"width\": " + std::to_string(preview.width) +
              ", \"height\": " + std::to_string(preview.height) +
              ", \"bytes\": " + std::to_string(preview.bytes) +
              ", \"limit\": 64000, \"inexact\": [";
      // One entry for each colour of the file without an exact match in the palette: the colour,
      // the index chosen for it and the number of pixels.
      for (std::size_t c = 0; c < preview.inexact.size(); ++c) {
        const qarres::InexactColour& colour = preview.inexact[c];
        json += std::string(c == 0 ? "" : ", ") + "{\"rgb\": [" + std::to_string(colour.rgb[0]) +
                ", " + std::to_string(colour.rgb[1]) + ", " + std::to_string(colour.rgb[2]) +
                "], \"index\": " + std::to_string(colour.index) +
                ", \"pixels\": " + std::to_string(colour.pixels) + "}";
      }
      json += "]";
      if (!preview.inexact_known) json += ", \"note\": " + qarres::JsonString(preview.note);
      json += ", \"replaces\": ";
      if (preview.replaces) {
        const library::IndexEntry& old =
            opened.view.index[static_cast<std::size_t>(*preview.replaces)];
        json += "{\"slot\": " + std::to_string(*preview.replaces) + ", " +
                NameFields(old.Name.view()) + "}";
      } else {
        json += "null";
      }
      // The picture travels inside the JSON as a data: address, so the page needs no second
      // request for something that is stored nowhere.
      json += ", \"png\": \"data:image/png;base64," + Base64(preview.png) + "\"}";
    }
    json += "\n]}\n";
    res.set_content(json, kJsonType);
  }

  // Stores the uploaded files in a library. Files the store refuses do not make the request fail:
  // the answer lists stored and refused ones side by side.
  void Import(const Request& req, Response& res, const httplib::ContentReader& reader) {
    const UploadTurn turn(uploads_);
    const std::optional<LoadedPalette> loaded = GamePalette(res);
    if (!loaded) return;
    const std::string name = req.matches[1];
    // Asked before the upload is read, so a wrong name does not cost the reading of a large body.
    if (!IsLibraryName(name) || !StampOf(settings_.directory, name)) {
      Fail(res, 404, "no library of that name in the directory",
           "GET /api/libraries lists the libraries by their names");
      return;
    }
    Upload upload;
    if (!ReadUpload(req, res, reader, upload)) return;
    // Taken after the body has been read, so a slow upload does not hold up the other changes. The
    // wait may be long, which is why stopping_ is tested again right after it.
    const std::lock_guard change(change_mutex_);
    if (stopping_) {
      Fail(res, 503, "the server is stopping; the change was not begun");
      return;
    }
    const qarres::LibraryPlace place{settings_.directory, name, name};
    const qarres::ImportResult result = qarres::StoreImports(
        place, loaded->colours, upload.files.size(),
        [&](std::size_t i) {
          // Moves the bytes out, which avoids a second copy of a large file. The store must
          // therefore ask for a given file once; a second call would get no bytes.
          return qarres::ImportUpload{upload.files[i].file_name, std::move(upload.files[i].bytes),
                                      upload.name, std::nullopt};
        },
        nullptr);
    // A stop part way does not undo the files already stored, so the hint sends the user to look
    // at the library.
    if (result.stop) {
      Fail(res, 503, result.stop_reason,
           "what was stored before it stays in the library; qarres check " + name +
               " says how it stands");
      return;
    }
    std::string json = "{\"stored\": [";
    for (std::size_t i = 0; i < result.stored.size(); ++i) {
      const qarres::StoredImport& stored = result.stored[i];
      json += std::string(i == 0 ? "" : ", ") + "{\"file\": " + qarres::JsonString(stored.file) +
              ", \"slot\": " + std::to_string(stored.slot) + ", " + NameFields(stored.name) +
              ", \"replaced\": " + (stored.replaced ? "true" : "false") + "}";
    }
    json += "], \"refused\": [";
    for (std::size_t i = 0; i < result.refused.size(); ++i) {
      const qarres::RefusedImport& refused = result.refused[i];
      json += std::string(i == 0 ? "" : ", ") + "{\"file\": " + qarres::JsonString(refused.file) +
              ", \"reason\": " + qarres::JsonString(refused.refusal.reason);
      if (!refused.refusal.hint.empty()) {
        json += ", \"hint\": " + qarres::JsonString(refused.refusal.hint);
      }
      json += "}";
    }
    // Read while change_mutex_ is still held, so no other change from this server comes between
    // the import and the version reported for it.
    json += "], \"version\": \"" + CurrentVersion(settings_.directory, name) + "\"}\n";
    res.set_content(json, kJsonType);
  }

  // The library and picture a change names, as the request saw them; nothing after the error
  // answer.
  std::optional<std::pair<qarres::LibraryPlace, qarres::PictureAt>> ChangeTarget(
      Response& res, const std::string& library, const std::string& slot_text,
      const std::string& name_hex) {
    // Checks the name's form first, so a text that is no library name is not looked up in the
    // directory.
    if (!IsLibraryName(library) || !StampOf(settings_.directory, library)) {
      Fail(res, 404, "no library of that name in the directory",
           "GET /api/libraries lists the libraries by their names");
      return std::nullopt;
    }
    const std::optional<int> slot = NumberIn(slot_text, 1, library::kLastSlot);
    if (!slot) {
      Fail(res, 404, "a slot is a number from 1 to 1024");
      return std::nullopt;
    }
    const std::optional<std::string> name = FromHex(name_hex);
    if (!name) {
      Fail(res, 400, "name_hex is the picture's name as two hex digits a byte",
           "take it from the library's listing");
      return std::nullopt;
    }
    // The slot goes together with the name the client saw in it. If another run has put something
    // else there since, the change is refused as kNotThere and the wrong picture is not touched.
    return std::pair{qarres::LibraryPlace{settings_.directory, library, library},
                     qarres::PictureAt{*slot, *name}};
  }

  // The answer to a change that did not happen; true when there was one to give.
  static bool Unchanged(Response& res, const qarres::ChangeResult& result, int slot) {
    // The result is the reverse of what success might suggest: false means the change was made and
    // the caller still has to answer. Clashes with the library's present state are 409, a name
    // that cannot be used is 422, and an interrupted change is 503.
    switch (result.outcome) {
      case qarres::ChangeOutcome::kDone: return false;
      case qarres::ChangeOutcome::kNoLibrary: Fail(res, 404, result.reason); break;
      case qarres::ChangeOutcome::kNotThere:
        Fail(res, 409, "slot " + std::to_string(slot) + " no longer holds that picture",
             "another run changed the library; look at it again");
        break;
      case qarres::ChangeOutcome::kNameTaken:
        Fail(res, 409, "slot " + std::to_string(result.slot) + " already holds that name",
             "choose another name, or rename or delete that picture first");
        break;
      case qarres::ChangeOutcome::kNameRefused:
        Fail(res, 422, result.reason, "a name has at most 8 characters, none of them spaces");
        break;
      case qarres::ChangeOutcome::kStopped:
        Fail(res, 503, result.reason, "the library is as it was; try again");
        break;
    }
    return true;
  }

  std::string VersionNow(const std::string& library) const {
    return CurrentVersion(settings_.directory, library);
  }

  // The name comes as a query parameter, because a DELETE here has no body. The answer names the
  // backup file beside the slot that was emptied.
  void Delete(const Request& req, Response& res) {
    const auto target =
        ChangeTarget(res, req.matches[1], req.matches[2], req.get_param_value("name_hex"));
    if (!target) return;
    // Held until the answer is built, so the version in it belongs to the library as this change
    // left it.
    const std::lock_guard change(change_mutex_);
    if (stopping_) {
      Fail(res, 503, "the server is stopping; the change was not begun");
      return;
    }
    const qarres::ChangeResult result =
        qarres::DeleteInLibrary(target->first, target->second, nullptr);
    if (Unchanged(res, result, target->second.slot)) return;
    res.set_content("{\"deleted\": {\"slot\": " + std::to_string(result.slot) + ", " +
                        NameFields(result.name) + "}, \"backup\": \"" +
                        std::string(library::kBackupName) + "\", \"version\": \"" +
                        VersionNow(target->first.file_name) + "\"}\n",
                    kJsonType);
  }

  // Reads and checks the whole body before taking change_mutex_, so a slow client does not block
  // other changes.
  void Rename(const Request& req, Response& res, const httplib::ContentReader& reader) {
    std::string body;
    const bool read = reader([&](const char* data, std::size_t length) {
      // The limit is tested before the piece is appended, so at most 4096 bytes are held.
      if (body.size() + length > kMaxJsonBody) return false;
      body.append(data, length);
      return true;
    });
    if (!read) {
      Fail(res, 413, "a rename's body is a small JSON object");
      res.set_header("Connection", "close");
      return;
    }
    // With exceptions turned off, malformed JSON gives a discarded value. That is no object, so
    // the test below refuses it like any other wrong shape.
    const nlohmann::json asked = nlohmann::json::parse(body, nullptr, false);
    // Each key is tested for presence before it is read, because looking up a missing key in a
    // const object is undefined in this JSON library.
    if (!asked.is_object() || !asked.contains("name_hex") || !asked["name_hex"].is_string() ||
        !asked.contains("new_name") || !asked["new_name"].is_string()) {
      Fail(res, 400, "a rename's body is {\"name_hex\": \"...\", \"new_name\": \"...\"}");
      return;
    }
    const std::string new_name = asked["new_name"].get<std::string>();
    const auto target =
        ChangeTarget(res, req.matches[1], req.matches[2], asked["name_hex"].get<std::string>());
    if (!target) return;
    const std::lock_guard change(change_mutex_);
    if (stopping_) {
      Fail(res, 503, "the server is stopping; the change was not begun");
      return;
    }
    const qarres::ChangeResult result =
        qarres::RenameInLibrary(target->first, target->second, new_name, nullptr);
    if (Unchanged(res, result, target->second.slot)) return;
    res.set_content("{\"renamed\": {\"slot\": " + std::to_string(result.slot) + ", " +
                        NameFields(result.name) + "}, \"version\": \"" +
                        VersionNow(target->first.file_name) + "\"}\n",
                    kJsonType);
  }

  // The slot a request names, in a library it names, holding a picture; nothing after the error
  // answer.
  static std::optional<int> Slot(Response& res, const std::string& text, OpenedLibrary& opened,
                                 const std::string& name) {
    // The number is checked before the library is opened. On success the caller goes on with the
    // same opened library, so what it reads agrees with the slot tested here.
    const std::optional<int> slot = NumberIn(text, 1, library::kLastSlot);
    if (!slot) {
      Fail(res, 404, "a slot is a number from 1 to 1024");
      return std::nullopt;
    }
    if (!Open(res, name, opened)) return std::nullopt;
    // has_index comes first, because the index may be read only when the file was long enough to
    // hold one.
    if (!opened.view.has_index || opened.view.index[static_cast<std::size_t>(*slot)].Clen == 0) {
      Fail(res, 404, "slot " + std::to_string(*slot) + " holds no picture");
      return std::nullopt;
    }
    return slot;
  }

  // A strong ETag for an answer made from one slot: the file's identity, the slot's index entry
  // and what the request asked for.
  static std::string PictureTag(const OpenedLibrary& opened, int slot, std::string_view asked) {
    // The same offset that Picture uses when it takes the state of one slot. The slot must have
    // passed Slot, which makes sure that the index is there.
    const std::size_t at = static_cast<std::size_t>(slot) * library::kEntrySize;
    const std::string_view entry(reinterpret_cast<const char*>(opened.view.index_bytes.data()) + at,
                                 library::kEntrySize);
    // Enough for the longest text: two numbers of up to 16 hex digits, an int of up to 11
    // characters, three dashes and the closing zero make 47.
    char identity[64];
    std::snprintf(identity, sizeof identity, "%llx-%llx-%d-",
                  static_cast<unsigned long long>(opened.stamp.device),
                  static_cast<unsigned long long>(opened.stamp.inode), slot);
    return identity + HexOf(entry) + "-" + std::string(asked);
  }

  struct LoadedPalette {
    bmp::GamePalette colours;
    std::string file;     // its name in the directory
    std::string version;  // its file's
  };

  // The game palette of the directory, read again only when its file changes; nothing, after the
  // error answer, when there is none to read.
  std::optional<LoadedPalette> GamePalette(Response& res) {
    // Tries the usual spelling first. The directory is searched without regard to case only when
    // that file is not there.
    std::optional<std::string> name = bmp::kGamePaletteFileName;
    std::optional<FileStamp> stamp = StampOf(settings_.directory, *name);
    if (!stamp) {
      name = PlainFileNamed(settings_.directory, bmp::kGamePaletteFileName);
      if (name) stamp = StampOf(settings_.directory, *name);
    }
    if (!stamp) {
      Fail(res, 404, std::string(bmp::kGamePaletteFileName) + " is not in the directory",
           "put the game palette in the served directory");
      return std::nullopt;
    }
    {
      const std::lock_guard lock(cache_mutex_);
      // The name is compared too, since a palette may turn up under another spelling.
      if (palette_ && palette_->file == *name && palette_->version == stamp->Version()) {
        return palette_;
      }
    }
    char* text = nullptr;
    std::size_t length = 0;
    // FindPalette reports its errors to a stream. This one collects them in memory, so that they
    // can go into the answer; if it cannot be opened, they go to stderr and the reason stays
    // empty.
    std::FILE* errors = ::open_memstream(&text, &length);
    qarres::Io io;
    io.err = errors != nullptr ? errors : stderr;
    qarres::Options options;
    options.palette = (settings_.directory / *name).string();
    const std::optional<bmp::GamePalette> palette = qarres::FindPalette(io, options, nullptr);
    std::string reason;
    if (errors != nullptr) {
      // Closing the stream is what makes text and length final, so it comes before they are read.
      // The buffer belongs to the caller and is freed once copied.
      std::fclose(errors);
      reason.assign(text, length);
      std::free(text);
      while (!reason.empty() && reason.back() == '\n') reason.pop_back();
    }
    if (!palette) {
      Fail(res, 404, reason, "put the game palette in the served directory");
      return std::nullopt;
    }
    const std::lock_guard lock(cache_mutex_);
    // The version is that of the stamp taken before the file was read. If the file changed in
    // between, the next request finds another stamp and reads it again.
    palette_ = LoadedPalette{*palette, *name, stamp->Version()};
    // A copy, made while the lock is still held, so the caller can use it while another request
    // replaces palette_.
    return palette_;
  }

  void Palette(const Request& req, Response& res) {
    const std::optional<LoadedPalette> loaded = GamePalette(res);
    if (!loaded) return;
    const bmp::GamePalette* palette = &loaded->colours;
    std::string json = "{\"file\": " + qarres::JsonString(loaded->file) + ", \"colours\": [";
    for (std::size_t i = 0; i < palette->entries.size(); ++i) {
      // Entries past the palette's count are sent as black and not left out, so a position in the
      // list remains the colour's index.
      const bool used = i < palette->PaletteCount;
      const bmp::PaletteEntry& entry = palette->entries[i];
      json += (i == 0 ? "[" : ", [") + std::to_string(used ? entry.red : 0) + ", " +
              std::to_string(used ? entry.green : 0) + ", " +
              std::to_string(used ? entry.blue : 0) + "]";
    }
    json += "]}\n";
    Answer(req, res, "palette-" + loaded->version, json, kJsonType);
  }

  // The stream of changes: the libraries at once, then each change of one as it comes.
  void Events(const Request&, Response& res) {
    // Adding first and testing the old value keeps two requests from both taking the last place:
    // with 8 open the ninth gets 8 back and undoes its step. An accepted stream gives its place
    // back in the last callback below, when the library lets the response go.
    if (streams_.fetch_add(1) >= kMaxEventStreams) {
      streams_.fetch_sub(1);
      Fail(res, 503, "too many event streams are open", "close another tab of the studio");
      return;
    }
    // Asks a proxy such as nginx to pass the events on at once instead of collecting them.
    res.set_header("X-Accel-Buffering", "no");
    // What one stream remembers between calls of its provider: whether the first event has gone
    // out, and the snapshot the page has been told about.
    struct Stream {
      bool greeted = false;
      DirectoryWatch::Snapshot seen;
    };
    auto stream = std::make_shared<Stream>();
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, stream](std::size_t, httplib::DataSink& sink) {
          DirectoryWatch::Snapshot* seen = &stream->seen;
          std::string text;
          // The first call sends the present state at once. It becomes the base of the later
          // comparisons, so a change made right after it is still reported.
          if (!stream->greeted) {
            stream->greeted = true;
            *seen = watch_.Current();
            text = "event: hello\ndata: {\"libraries\": [";
            for (std::size_t i = 0; i < seen->libraries.size(); ++i) {
              text += std::string(i == 0 ? "" : ", ") +
                      "{\"file\": " + qarres::JsonString(seen->libraries[i].name) +
                      ", \"version\": \"" + seen->libraries[i].version + "\"}";
            }
            text += "]}\n\n";
          } else {
            // Waits in the worker's thread until the generation has moved on from the last one
            // seen, or the keep-alive time has passed.
            const DirectoryWatch::Snapshot now =
                watch_.WaitAfter(seen->generation, kKeepAliveComment);
            // Returning false ends the stream. Without this test Stop would leave the worker
            // waiting again for the next change.
            if (stopping_ || watch_.stopped()) return false;
            if (now.generation == seen->generation) {
              text = ": keep-alive\n\n";
            } else {
              text = Changes(*seen, now);
              *seen = now;
            }
          }
          // Nothing is written when the generation moved but no library differs. A failed write
          // returns false, which ends the stream of a page that was closed.
          return text.empty() || sink.write(text.data(), text.size());
        },
        [this](bool) { streams_.fetch_sub(1); });
  }

  // The events that take the page from `before` to `after`.
  static std::string Changes(const DirectoryWatch::Snapshot& before,
                             const DirectoryWatch::Snapshot& after) {
    // Libraries found again are struck off this map, so what is left at the end has disappeared.
    // From A1, B1 to A2, C1 the events are A with its new version, C as new, and then B as gone.
    std::map<std::string, std::string> old_versions;
    for (const LibraryFile& file : before.libraries) old_versions[file.name] = file.version;
    std::string text;
    for (const LibraryFile& file : after.libraries) {
      const std::string& version = file.version;
      const auto found = old_versions.find(file.name);
      if (found != old_versions.end()) {
        // Compared before the erase, which destroys the old version that found points to.
        const bool same = found->second == version;
        old_versions.erase(found);
        if (same) continue;
      }
      text += "event: library\ndata: {\"file\": " + qarres::JsonString(file.name) +
              ", \"version\": \"" + version + "\"}\n\n";
    }
    for (const auto& [name, version] : old_versions) {
      text +=
          "event: library\ndata: {\"file\": " + qarres::JsonString(name) + ", \"gone\": true}\n\n";
    }
    return text;
  }

  // Not changed after construction, so the workers read it without a lock. It must stay declared
  // before watch_, which is built from its directory.
  ServeSettings settings_;
  std::string token_;
  DirectoryWatch watch_;
  httplib::Server http_;
  int port_ = 0;
  std::vector<std::string> hosts_;
  std::string cookie_name_;
  // Goes from false to true once and is not reset, so a stopped server does not take changes
  // again.
  std::atomic<bool> stopping_{false};
  std::atomic<int> streams_{0};
  // Guards the two JSON caches, palette_, pictures_ and cached_bytes_. It is held for look-ups and
  // stores, not while a library is read or a picture is made, and it is not taken by a handler
  // that holds change_mutex_.
  std::mutex cache_mutex_;
  // One change at a time from this server; the store's locks keep it apart from other runs.
  std::mutex change_mutex_;
  std::counting_semaphore<kUploadsAtOnce> uploads_{kUploadsAtOnce};
  // The listing's entries and the libraries' answers, each as last made for a state of its file.
  std::map<std::string, std::pair<LibraryState, std::string>> listing_cache_;
  // Keyed by the library's name, with one entry for each, so a changed file replaces its old
  // answer.
  std::map<std::string, std::pair<LibraryState, std::string>> library_cache_;
  std::optional<LoadedPalette> palette_;
  // Keyed by library, slot and form of the picture, as Picture composes it. An entry counts only
  // while its state and palette version still match.
  std::map<std::string, std::shared_ptr<const MadePicture>> pictures_;
  std::size_t cached_bytes_ = 0;
  // Lets the first request that needs the adapters fill adapters_ while others wait for it.
  std::once_flag adapters_probed_;
  std::vector<ScreenAdapter> adapters_;
};

StudioServer::StudioServer(ServeSettings settings, std::string token)
    : impl_(std::make_unique<Impl>(std::move(settings), std::move(token))) {}

// Defined here, where Impl is complete, because destroying the unique_ptr needs its full type.
StudioServer::~StudioServer() = default;

bool StudioServer::Bind(std::string& reason) { return impl_->Bind(reason); }

// Gives the real port once Bind has succeeded, also when the settings asked for port 0; before
// that it is 0.
int StudioServer::port() const { return impl_->port(); }

void StudioServer::Run() { impl_->Run(); }

// The one call meant for another thread than the one in Run, as RunServe does from its stopper
// thread.
void StudioServer::Stop() { impl_->Stop(); }

}  // namespace torvex::studio
