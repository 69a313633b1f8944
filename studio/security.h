#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What a request must show before the server does anything for it: the token, a Host that is
// the server's own, and, for a change, the server's own Origin.
namespace torvex::studio {

// 32 random bytes from getrandom, as 64 hex digits; nothing when the system gives none.
std::optional<std::string> MakeToken();

// Whether `given` equals `token`, in a time that does not depend on where they first differ.
bool TokenMatches(std::string_view given, std::string_view token);

// The value of cookie `name` in a Cookie header, or nothing.
std::optional<std::string_view> CookieValue(std::string_view header, std::string_view name);

// The hosts a request may name: "127.0.0.1:PORT", "localhost:PORT" and the listening address's.
std::vector<std::string> AllowedHosts(std::string_view listen_address, int port);

// Whether an address, as written, is a loopback one: 127.0.0.0/8, ::1, ::ffff:127.0.0.0/104, or
// "localhost". A host name is not.
bool IsLoopback(std::string_view address);

}  // namespace torvex::studio
