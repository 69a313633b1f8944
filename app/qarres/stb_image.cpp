// The one compiled copy of stb_image, limited to the formats qarres imports through it. PNM is
// read by qarres itself: stb_image overflows on some PNM headers.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#define STBI_ONLY_GIF
#define STBI_ONLY_TGA
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_FAILURE_USERMSG
// A library picture holds at most 64000 bytes, so no real import comes near this.
#define STBI_MAX_DIMENSIONS 65535
#include <stb/stb_image.h>
