// The header-only stb codecs compiled once, limited to PNG and JPEG and to
// memory buffers: every file access stays with the sibling's own file code.
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STB_IMAGE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#define STB_IMAGE_WRITE_IMPLEMENTATION

// (A system include folder: stb's own code is not held to our warnings.)
#include <stb_image.h>
#include <stb_image_write.h>
