// Writes a zip archive in the one form our zip reader accepts:
// single disk, no comment, no data descriptors, no encryption, no extra
// fields; files deflated, directories and empty files stored.
//
//   zip_writer --list LIST --output OUT.zip [--sort] [--mtime EPOCH] [--align N]
//
// LIST has one entry per line: NAME<TAB>SOURCE for a file (deflated),
// NAME<TAB>SOURCE<TAB>stored for a file kept uncompressed, NAME/ for a
// directory. Entries are written in list order, or with --sort in
// case-insensitive order of their names. Every entry gets the time EPOCH
// (UTC, default 2026-01-01), so that the archive is reproducible. With
// --align N the data of every non-empty stored file starts at a multiple of N
// bytes from the archive's start, so that a reader can use it in place; zero
// bytes before its local header fill the gap. Sources are read and written in
// pieces, so that an input of any size costs the same memory.
#include <zlib.h>

#include <stdio.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct Entry {
  std::string name;
  std::string source;
  bool directory = false;
  bool stored = false;
};

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what); }

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail("cannot open " + path);
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) Fail("cannot read " + path);
  return s.str();
}

std::vector<Entry> ReadList(const std::string& path) {
  std::vector<Entry> out;
  std::istringstream in(ReadAll(path));
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    ++n;
    if (line.empty()) continue;
    std::string where = path + ":" + std::to_string(n);
    Entry e;
    std::vector<std::string> fields;
    for (std::size_t start = 0;;) {
      auto tab = line.find('\t', start);
      fields.push_back(line.substr(start, tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    e.name = fields[0];
    if (e.name.size() > 0xFFFF) Fail(where + ": entry name too long for a zip header");
    if (e.name.empty() || e.name[0] == '/' || e.name.find('\\') != std::string::npos ||
        e.name.find("..") != std::string::npos)
      Fail(where + ": bad entry name '" + e.name + "'");
    if (e.name.back() == '/') {
      if (fields.size() != 1) Fail(where + ": a directory entry takes no source");
      e.directory = e.stored = true;
    } else {
      if (fields.size() < 2 || fields.size() > 3 || fields[1].empty()) Fail(where + ": expected NAME<TAB>SOURCE");
      e.source = fields[1];
      if (fields.size() == 3) {
        if (fields[2] != "stored") Fail(where + ": unknown method '" + fields[2] + "'");
        e.stored = true;
      }
    }
    out.push_back(std::move(e));
  }
  return out;
}

void Put16(std::string& s, std::uint32_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}

void Put32(std::string& s, std::uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}

std::uint32_t Check32(std::uint64_t v, const std::string& what) {
  if (v >= 0xFFFFFFFFull) Fail(what + " too large for a zip without zip64");
  return static_cast<std::uint32_t>(v);
}

// The archive being written, with the count of bytes written so far. It is
// written beside OUT under a temporary name and takes OUT's name only once
// complete: a failed or interrupted run leaves no partial archive and keeps
// an earlier one, and a source may be the previous OUT itself.
class Output {
 public:
  explicit Output(const std::string& path) : m_path(path), m_temp(path + ".XXXXXX") {
    const int fd = mkstemp(m_temp.data());
    if (fd < 0) Fail("cannot write " + path);
    const mode_t mask = umask(0);
    umask(mask);
    if (fchmod(fd, 0666 & ~mask) != 0 || !(m_file = fdopen(fd, "wb"))) {
      close(fd);
      std::remove(m_temp.c_str());
      Fail("cannot write " + path);
    }
  }
  ~Output() {
    // Still open here only when writing failed.
    if (m_file) {
      std::fclose(m_file);
      std::remove(m_temp.c_str());
    }
  }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  std::uint64_t size() const { return m_size; }
  void Write(const void* data, std::size_t length) {
    if (length && std::fwrite(data, 1, length, m_file) != length) Fail("cannot write " + m_path);
    m_size += length;
  }
  void Write(const std::string& data) { Write(data.data(), data.size()); }
  // Writes `data` over bytes already written at `offset`, then goes on at the end.
  void Patch(std::uint64_t offset, const std::string& data) {
    if (fseeko(m_file, static_cast<off_t>(offset), SEEK_SET) != 0 ||
        std::fwrite(data.data(), 1, data.size(), m_file) != data.size() || fseeko(m_file, 0, SEEK_END) != 0)
      Fail("cannot write " + m_path);
  }
  void Close() {
    FILE* file = m_file;
    m_file = nullptr;
    if (std::fclose(file) != 0 || std::rename(m_temp.c_str(), m_path.c_str()) != 0) {
      std::remove(m_temp.c_str());
      Fail("cannot write " + m_path);
    }
  }

 private:
  std::string m_path;
  std::string m_temp;
  FILE* m_file = nullptr;
  std::uint64_t m_size = 0;
};

// Reads a source in pieces, so that a file of any size costs the same memory.
class Source {
 public:
  explicit Source(const std::string& path) : m_path(path), m_file(std::fopen(path.c_str(), "rb")) {
    if (!m_file) Fail("cannot open " + path);
  }
  ~Source() { std::fclose(m_file); }
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  // The next piece; empty at the end.
  const std::vector<unsigned char>& Next() {
    m_piece.resize(kPiece);
    const std::size_t got = std::fread(m_piece.data(), 1, kPiece, m_file);
    if (got < kPiece && std::ferror(m_file)) Fail("cannot read " + m_path);
    m_piece.resize(got);
    return m_piece;
  }

 private:
  static constexpr std::size_t kPiece = 1 << 20;
  std::string m_path;
  FILE* m_file;
  std::vector<unsigned char> m_piece;
};

// Deflates what it is given piece by piece, writing the result as it comes.
class Deflater {
 public:
  explicit Deflater(Output& out) : m_out(out), m_buffer(1 << 20) {
    if (deflateInit2(&m_z, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK)
      Fail("deflateInit2 failed");
  }
  ~Deflater() { deflateEnd(&m_z); }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  void Put(const std::vector<unsigned char>& piece) { Run(piece.data(), piece.size(), Z_NO_FLUSH); }
  void Finish() { Run(nullptr, 0, Z_FINISH); }

 private:
  void Run(const unsigned char* data, std::size_t length, int flush) {
    m_z.next_in = const_cast<Bytef*>(data);
    m_z.avail_in = static_cast<uInt>(length);
    for (;;) {
      m_z.next_out = m_buffer.data();
      m_z.avail_out = static_cast<uInt>(m_buffer.size());
      const int rc = deflate(&m_z, flush);
      if (rc == Z_STREAM_ERROR) Fail("deflate failed");
      m_out.Write(m_buffer.data(), m_buffer.size() - m_z.avail_out);
      if (flush == Z_FINISH ? rc == Z_STREAM_END : m_z.avail_in == 0 && m_z.avail_out != 0) return;
    }
  }

  Output& m_out;
  z_stream m_z{};
  std::vector<unsigned char> m_buffer;
};
}  // namespace

int main(int argc, char** argv) try {
  std::string list, output;
  bool sort = false;
  std::time_t mtime = 1767225600;  // 2026-01-01T00:00:00Z
  std::uint64_t align = 1;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Fail(a + " needs a value");
      return argv[++i];
    };
    if (a == "--list")
      list = value();
    else if (a == "--output")
      output = value();
    else if (a == "--sort")
      sort = true;
    else if (a == "--mtime")
      mtime = static_cast<std::time_t>(std::stoll(value()));
    else if (a == "--align") {
      align = std::stoull(value());
      if (align < 1 || align > 65536) Fail("--align takes 1 to 65536");
    } else
      Fail("unknown argument " + a);
  }
  if (list.empty() || output.empty())
    Fail("usage: zip_writer --list LIST --output OUT.zip [--sort] [--mtime EPOCH] [--align N]");

  auto entries = ReadList(list);
  if (sort)
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& x, const Entry& y) { return strcasecmp(x.name.c_str(), y.name.c_str()) < 0; });
  if (entries.size() >= 0xFFFF) Fail("too many entries");

  std::tm tm{};
  gmtime_r(&mtime, &tm);
  if (tm.tm_year < 80) Fail("--mtime before 1980");
  const std::uint32_t dosTime = static_cast<std::uint32_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  const std::uint32_t dosDate =
      static_cast<std::uint32_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);

  Output archive(output);
  std::string central;
  for (const auto& e : entries) {
    std::unique_ptr<Source> source;
    const std::vector<unsigned char>* piece = nullptr;
    if (!e.directory) {
      source = std::make_unique<Source>(e.source);
      piece = &source->Next();
    }
    // An empty file is stored whatever the list says.
    const bool empty = !piece || piece->empty();
    const bool stored = e.stored || empty;
    const std::uint32_t method = stored ? 0 : 8;
    const std::uint32_t needed = (stored && !e.directory) ? 10 : 20;
    if (stored && !empty)
      archive.Write(std::string((align - (archive.size() + 30 + e.name.size()) % align) % align, '\0'));
    const std::uint32_t offset = Check32(archive.size(), "archive");

    // The local header goes out first with zero sizes and CRC; the true
    // values are written over it once the data has passed.
    auto header = [&](std::uint32_t crc, std::uint32_t packed, std::uint32_t size) {
      std::string common;  // the fields shared by the local header and the central entry
      Put16(common, needed);
      Put16(common, 0);  // flags: no data descriptor, no encryption
      Put16(common, method);
      Put16(common, dosTime);
      Put16(common, dosDate);
      Put32(common, crc);
      Put32(common, packed);
      Put32(common, size);
      Put16(common, static_cast<std::uint32_t>(e.name.size()));
      Put16(common, 0);  // extra field length
      return common;
    };
    std::string local;
    Put32(local, 0x04034b50);
    local += header(0, 0, 0);
    local += e.name;
    archive.Write(local);

    const std::uint64_t dataStart = archive.size();
    std::uint64_t size = 0;
    uLong crc = crc32(0, nullptr, 0);
    std::unique_ptr<Deflater> deflater;
    if (!stored) deflater = std::make_unique<Deflater>(archive);
    while (piece && !piece->empty()) {
      size += piece->size();
      Check32(size, e.name);
      crc = crc32(crc, piece->data(), static_cast<uInt>(piece->size()));
      if (deflater)
        deflater->Put(*piece);
      else
        archive.Write(piece->data(), piece->size());
      piece = &source->Next();
    }
    if (deflater) deflater->Finish();
    const std::uint32_t packed = Check32(archive.size() - dataStart, e.name);
    const std::string common = header(static_cast<std::uint32_t>(crc), packed, static_cast<std::uint32_t>(size));
    archive.Patch(offset + 4, common);

    Put32(central, 0x02014b50);
    Put16(central, (3 << 8) | 20);  // made by: Unix, 2.0
    central += common;
    Put16(central, 0);  // comment length
    Put16(central, 0);  // disk number
    Put16(central, 0);  // internal attributes
    Put32(central, e.directory ? (040755u << 16) | 0x10 : 0100644u << 16);
    Put32(central, offset);
    central += e.name;
  }
  const std::uint32_t cdOffset = Check32(archive.size(), "archive");
  const std::uint32_t cdSize = Check32(central.size(), "central directory");
  std::string end;
  Put32(end, 0x06054b50);
  Put16(end, 0);
  Put16(end, 0);
  Put16(end, static_cast<std::uint32_t>(entries.size()));
  Put16(end, static_cast<std::uint32_t>(entries.size()));
  Put32(end, cdSize);
  Put32(end, cdOffset);
  Put16(end, 0);  // no comment
  archive.Write(central);
  archive.Write(end);
  Check32(archive.size(), "archive");
  archive.Close();
  return 0;
} catch (const std::exception& ex) {
  std::cerr << "zip_writer: " << ex.what() << "\n";
  return 1;
}
