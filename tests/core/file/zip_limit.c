/* The floor for extracting a zip archive: every entry inflated with zlib
 * straight from a memory map of the archive, its CRC-32 and size checked
 * against the central directory, the output thrown away. Exits 1 on any
 * mismatch. Reads the simple archives the bench writes (one disk, no zip64). */
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

static uint32_t Get16(const unsigned char* p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8; }
static uint32_t Get32(const unsigned char* p) { return Get16(p) | Get16(p + 2) << 16; }

/* Names in the directory have no closing NUL, so the length limits what is printed. The return
   value serves as main's exit status. */
static int Fail(const char* what, const char* name, uint32_t nameLength) {
  fprintf(stderr, "zip_limit: %s: %.*s\n", what, (int)nameLength, name);
  return 1;
}

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  int fd = open(argv[1], O_RDONLY);
  struct stat st;
  /* 22 bytes is an end record without a comment, the least an archive can have. */
  if (fd < 0 || fstat(fd, &st) != 0 || st.st_size < 22) return 1;
  const size_t size = (size_t)st.st_size;
  const unsigned char* zip = mmap(NULL, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (zip == MAP_FAILED) return 1;
  const unsigned char* end = zip + size - 22;
  while (end > zip && Get32(end) != 0x06054b50) --end;
  /* The loop also stops at the start of the file without a match, so the signature is tested once
     more. */
  if (Get32(end) != 0x06054b50) return 1;
  const uint32_t entries = Get16(end + 10);
  const unsigned char* central = zip + Get32(end + 16);

  static unsigned char out[1 << 16];
  for (uint32_t i = 0; i < entries; ++i) {
    if (central + 46 > zip + size || Get32(central) != 0x02014b50) return 1;
    const uint32_t method = Get16(central + 10), crc = Get32(central + 16), packed = Get32(central + 20);
    const uint32_t unpacked = Get32(central + 24), nameLength = Get16(central + 28);
    const char* name = (const char*)central + 46;
    const unsigned char* local = zip + Get32(central + 42);
    /* The name and extra lengths come from the local header, because its extra field may differ in
       length from the directory's. */
    const unsigned char* data = local + 30 + Get16(local + 26) + Get16(local + 28);
    if (data + packed > zip + size) return Fail("data beyond the archive", name, nameLength);
    uLong sum = crc32(0, Z_NULL, 0);
    uint64_t produced = 0;
    if (method == 0) {
      sum = crc32(sum, data, packed);
      produced = packed;
    } else if (method == 8) {
      z_stream z;
      /* Zeroed allocator fields make zlib use its default allocation functions. */
      memset(&z, 0, sizeof z);
      if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return 1;
      z.next_in = (Bytef*)data;
      z.avail_in = packed;
      int rc;
      do {
        z.next_out = out;
        z.avail_out = sizeof out;
        rc = inflate(&z, Z_NO_FLUSH);
        /* Leaves on any error. All the input is supplied at once, so a stream that is cut short
           ends here with Z_BUF_ERROR instead of looping forever. */
        if (rc != Z_OK && rc != Z_STREAM_END) break;
        sum = crc32(sum, out, (uInt)(sizeof out - z.avail_out));
        produced += sizeof out - z.avail_out;
      } while (rc != Z_STREAM_END);
      inflateEnd(&z);
      /* After the break, rc still holds the error; just a stream that reached its end goes on to
         the checksum. */
      if (rc != Z_STREAM_END) return Fail("inflate failed", name, nameLength);
    } else {
      return Fail("unknown method", name, nameLength);
    }
    if (sum != crc) return Fail("CRC-32 mismatch", name, nameLength);
    if (produced != unpacked) return Fail("size mismatch", name, nameLength);
    /* The next record follows the fixed 46 bytes, the name, the extra field and the comment: a
       5-byte name with neither of the others makes a step of 51. */
    central += 46 + nameLength + Get16(central + 30) + Get16(central + 32);
  }
  munmap((void*)zip, size);
  close(fd);
  return 0;
}
