/*
 * Talks to an X server over Xlib to find another client's windows, read their titles, sizes and
 * pixels, and send them input. Every method goes through the one connection that Connect opens and
 * the destructor closes. Lookups start from the root window's children and match on Title; Capture
 * checks Size before it reads pixels. Windows belong to another process, so failed requests turn
 * into empty or zero answers that callers can poll on.
 */
#include "tests/display/x_client.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <string_view>

namespace torvex::test {
namespace {

::Display* AsDisplay(void* display) { return static_cast<::Display*>(display); }

// Counts the zero bits below the mask's lowest set bit: 0xff0000 gives 16, 0x7e0 gives 5, and an
// empty mask gives 0.
int MaskShift(unsigned long mask) {
  int shift = 0;
  while (mask != 0 && (mask & 1) == 0) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

// The window looked at may change its size or go away between two requests; the request then
// fails and its answer is empty, rather than ending the test program.
int IgnoreError(::Display*, XErrorEvent*) { return 0; }

}  // namespace

std::unique_ptr<XClient> XClient::Connect(const std::string& display_name) {
  ::Display* display = XOpenDisplay(display_name.c_str());
  if (display == nullptr) return nullptr;
  // Xlib's default handler exits the process on a protocol error. The handler is process-wide, so
  // it covers every connection, not just this one.
  XSetErrorHandler(IgnoreError);
  // The constructor is private, so make_unique could not call it.
  return std::unique_ptr<XClient>(new XClient(display));
}

XClient::~XClient() { XCloseDisplay(AsDisplay(display_)); }

std::vector<std::uint64_t> XClient::WindowsNamed(const std::string& name) {
  ::Display* display = AsDisplay(display_);
  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  std::vector<std::uint64_t> found;
  // Only direct children of the root are listed, in stacking order from the bottom up, so
  // FindWindow returns the lowest match.
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) {
    return found;
  }
  for (unsigned int i = 0; i < count; ++i) {
    if (Title(children[i]).starts_with(name)) found.push_back(children[i]);
  }
  if (children != nullptr) XFree(children);
  return found;
}

std::uint64_t XClient::FindWindow(const std::string& name) {
  const std::vector<std::uint64_t> windows = WindowsNamed(name);
  return windows.empty() ? 0 : windows.front();
}

int XClient::CountWindows(const std::string& name) {
  return static_cast<int>(WindowsNamed(name).size());
}

std::string XClient::Title(std::uint64_t window) {
  ::Display* display = AsDisplay(display_);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom type = 0;
  int format = 0;
  unsigned long items = 0;
  unsigned long left = 0;
  unsigned char* value = nullptr;
  std::string title;
  // The length limit counts 32-bit units, so up to 4096 bytes of title are read.
  if (XGetWindowProperty(display, static_cast<::Window>(window),
                         XInternAtom(display, "_NET_WM_NAME", False), 0, 1024, False, utf8, &type,
                         &format, &items, &left, &value) == Success &&
      value != nullptr) {
    if (type == utf8 && format == 8) title.assign(reinterpret_cast<const char*>(value), items);
    XFree(value);
  }
  // Without a usable UTF-8 title, the older WM_NAME property is tried.
  if (!title.empty()) return title;
  char* name = nullptr;
  if (XFetchName(display, static_cast<::Window>(window), &name) != 0 && name != nullptr) {
    title = name;
    XFree(name);
  }
  return title;
}

void XClient::Resize(std::uint64_t window, int width, int height) {
  XMoveResizeWindow(AsDisplay(display_), static_cast<::Window>(window), 0, 0,
                    static_cast<unsigned>(width), static_cast<unsigned>(height));
  // Nothing here waits for a reply, so without the flush the request could sit in Xlib's buffer
  // while the caller polls.
  XFlush(AsDisplay(display_));
}

display::RgbImage XClient::Capture(std::uint64_t window, int width, int height) {
  display::RgbImage image;
  // A window not yet at the expected size yields an empty image, which also avoids asking
  // XGetImage for pixels outside the window.
  if (Size(window) != std::make_pair(width, height)) return image;
  XImage* shot =
      XGetImage(AsDisplay(display_), static_cast<::Window>(window), 0, 0,
                static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (shot == nullptr) return image;
  image.width = width;
  image.height = height;
  image.rgb.reserve(static_cast<std::size_t>(width) * height * 3);
  const unsigned long masks[3] = {shot->red_mask, shot->green_mask, shot->blue_mask};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const unsigned long pixel = XGetPixel(shot, x, y);
      for (unsigned long mask : masks) {
        const int shift = MaskShift(mask);
        const unsigned long value = (pixel & mask) >> shift;
        // Stretches a channel of any depth to 0..255: with a 5-bit mask the maximum is 31, so 31
        // becomes 255 and 16 becomes 131.
        image.rgb.push_back(static_cast<std::uint8_t>(value * 255 / (mask >> shift)));
      }
    }
  }
  XDestroyImage(shot);
  return image;
}

std::pair<int, int> XClient::Size(std::uint64_t window) {
  // Zeroed first, so a failed request reads as 0x0.
  XWindowAttributes attributes{};
  XGetWindowAttributes(AsDisplay(display_), static_cast<::Window>(window), &attributes);
  return {attributes.width, attributes.height};
}

void XClient::PressKey(std::uint64_t window) {
  ::Display* display = AsDisplay(display_);
  for (int type : {KeyPress, KeyRelease}) {
    XEvent event{};
    event.xkey.type = type;
    event.xkey.display = display;
    event.xkey.window = static_cast<::Window>(window);
    event.xkey.root = DefaultRootWindow(display);
    event.xkey.time = CurrentTime;
    event.xkey.same_screen = True;
    // The server's keymap decides which keycode means space, so it is looked up.
    event.xkey.keycode = XKeysymToKeycode(display, XK_space);
    XSendEvent(display, static_cast<::Window>(window), True,
               type == KeyPress ? KeyPressMask : KeyReleaseMask, &event);
  }
  XFlush(display);
}

void XClient::Close(std::uint64_t window) {
  ::Display* display = AsDisplay(display_);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = static_cast<::Window>(window);
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server delivers the message to the client that created the
  // window, whatever events it selected.
  XSendEvent(display, static_cast<::Window>(window), False, NoEventMask, &event);
  XFlush(display);
}

}  // namespace torvex::test
