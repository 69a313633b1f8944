/*
 * Makes random tokens and compares them, picks a cookie out of a header, builds host:port strings
 * for a listening address, and tells loopback addresses from others. The functions keep no state
 * between calls. A failure or a missing value comes back as an empty optional or false.
 */
#include "studio/security.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>

namespace torvex::studio {

std::optional<std::string> MakeToken() {
  std::array<std::uint8_t, 32> bytes{};
  std::size_t got = 0;
  // getrandom may fill less than asked or be interrupted by a signal, so the loop goes on until
  // all 32 bytes are there. Any other failure gives no token at all.
  while (got < bytes.size()) {
    const ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    got += static_cast<std::size_t>(n);
  }
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string token;
  for (const std::uint8_t byte : bytes) {
    token += kDigits[byte >> 4];
    token += kDigits[byte & 15];
  }
  return token;
}

bool TokenMatches(std::string_view given, std::string_view token) {
  // Every byte of the token is looked at whatever `given` holds; only the length, which is no
  // secret, decides early.
  if (given.size() != token.size()) return false;
  unsigned difference = 0;
  for (std::size_t i = 0; i < token.size(); ++i) {
    // XOR leaves zero only for equal bytes, and OR keeps any difference found, so the loop needs
    // no early exit that would show where the first mismatch lies.
    difference |= static_cast<unsigned char>(given[i]) ^ static_cast<unsigned char>(token[i]);
  }
  return difference == 0;
}

std::optional<std::string_view> CookieValue(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    const std::size_t end = header.find(';');
    std::string_view pair = header.substr(0, end);
    header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    // The "=" right after the name keeps "token" from matching "token2=x".
    if (pair.size() > name.size() && pair.starts_with(name) && pair[name.size()] == '=') {
      return pair.substr(name.size() + 1);
    }
  }
  return std::nullopt;
}

std::vector<std::string> AllowedHosts(std::string_view listen_address, int port) {
  std::string suffix(1, ':');
  suffix += std::to_string(port);
  std::vector<std::string> hosts = {"127.0.0.1" + suffix, "localhost" + suffix};
  // An IPv6 address is written in brackets before its port.
  std::string listening;
  if (listen_address.find(':') != std::string_view::npos) {
    // With port 8080, "::1" becomes "[::1]:8080".
    listening += '[';
    listening += listen_address;
    listening += ']';
  } else {
    listening = listen_address;
  }
  listening += suffix;
  if (listening != hosts[0]) hosts.push_back(listening);
  return hosts;
}

bool IsLoopback(std::string_view address) {
  if (address == "localhost") return true;
  // An address as written, not a name: "127.example.com" is any machine its owner likes.
  const std::string text(address);
  in_addr v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, text.c_str(), &v6) != 1) return false;
  if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
  // An IPv4 address mapped into IPv6 keeps its octets in bytes 12 to 15, so byte 12 is its first
  // octet.
  return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

}  // namespace torvex::studio
