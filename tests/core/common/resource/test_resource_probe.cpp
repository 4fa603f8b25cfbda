// The resource archive, catalogues, named strings and ICU data as a program
// sees them: each case copies the probe into a fresh folder, maybe with a
// companion ".dat", and runs it once.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/core/common/temp_dir.h"
#include "tests/core/file/zip_fixture.h"

namespace {

// Runs a copied probe program under controlled conditions and compares what it prints with the
// resources it ought to have found. A case may place a companion archive beside the copy, built in
// memory from a standard list of entries that it alters, damages or extends first. The probe then
// runs as a process of its own with a nearly empty environment, and its output and exit status are
// the only evidence. The cases cover which archive is chosen, the language of the catalogue,
// refusal of damaged data, named strings and how ICU gets its data.
const std::string& Catalogue(const std::string& language) {
  static std::map<std::string, std::string> cache;
  // References into a std::map stay valid when other languages are added, so callers may keep the
  // result.
  std::string& c = cache[language];
  if (c.empty()) c = ReadFileBytes(std::string(PROBE_CATALOGUES) + "/" + language + "/dornick_Fennwave.msg");
  return c;
}

std::string ResourceXml(const std::string& brand, const std::string& extra = "") {
  std::string xml = ReadFileBytes(RESOURCE_XML);
  const std::string from = ">Zorvani<";
  // Only the first match is changed. The template must contain it, and the closing tag used below,
  // because replace and insert throw when given npos as position.
  xml.replace(xml.find(from), from.size(), ">" + brand + "<");
  xml.insert(xml.find("</resource>"), extra);
  return xml;
}

// The probe in a folder of its own.
struct Probe {
  Probe() {
    // Sets a known starting mode that only the owner can write to; the companion cases below
    // change it on purpose.
    chmod(dir.c_str(), 0755);
    EXPECT_EQ(0, std::system(("cp '" RESOURCE_PROBE "' '" + dir + "/probe'").c_str()));
  }

  std::string Dat() const { return dir + "/probe.dat"; }
  void WriteDat(const std::string& bytes, mode_t mode = 0644) const {
    std::ofstream(Dat(), std::ios::binary) << bytes;
    // The mode is set explicitly because that of a new file depends on the umask. The temporary
    // stream is closed by the end of the statement above, so the bytes are already written.
    chmod(Dat().c_str(), mode);
  }
  // Standard output of one run with LANG set (empty: unset).
  std::string Run(const std::string& args, const std::string& lang = "") const {
    // env -i drops the caller's whole environment, so no locale variable of the machine running
    // the test can choose the language.
    std::string command = "cd '" + dir + "' && env -i ASAN_OPTIONS=detect_leaks=0 ";
    if (!lang.empty()) command += "LANG=" + lang + " ";
    command += "./probe " + args + " 2>/dev/null";
    FILE* p = popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    while (p && std::fgets(buffer, sizeof buffer, p)) out += buffer;
    const int status = p ? pclose(p) : -1;
    EXPECT_EQ(0, status) << args;
    // Only the last line break goes; answers of several lines, such as that of icu, keep the ones
    // inside.
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  // temp has to stay ahead of dir, which is initialised from it; both are ready before the
  // constructor's body uses dir.
  TempDir temp{"resource_probe"};
  std::string dir = temp.path();
};

// The order matters: tests reach entries by index, with 0 for resource.xml and 3 for the German
// catalogue. Add new entries at the end.
std::vector<ZipEntrySpec> DatEntries(const std::string& brand = "Datbrand") {
  return {{"resource.xml", ResourceXml(brand), 8},
          {"dornick_Fennwave.msg", "", 0},
          {"de/", "", 0},
          {"de/dornick_Fennwave.msg", Catalogue("de"), 8},
          {"fr/dornick_Fennwave.msg", Catalogue("fr"), 8}};
}

// The probe puts the brackets round each text, so an empty text prints as [] and differs from a
// missing one, printed as (null).
const std::string kEnglish = "[The string resource is not found.]";
const std::string kGerman = "[Die Zeichenfolgenressource wurde nicht gefunden.]";
const std::string kFrench = "[La ressource de cha\xc3\xaene est introuvable.]";

TEST(ResourceProbe, OwnSectionServesEverything) {
  Probe probe;
  const std::string source = probe.Run("source");
  EXPECT_EQ(0u, source.find("archive ")) << source;
  // "archive " is eight characters long, so position 8 holds the first digit of the archive's
  // offset.
  EXPECT_NE("0", source.substr(8, 1)) << "the archive lies in the program's section";
  EXPECT_NE(std::string::npos,
            source.find(" en;bg;cs;da;de;es;fr;ko;id;it;hu;ms;nl;ja;nb;pl;pt;pt_BR;ru;fi;sr;sv;tr;zh;zh_TW;"));
  EXPECT_EQ(kEnglish + " en", probe.Run("text", "de_DE.UTF-8")) << "no catalogue folder: English";
  EXPECT_EQ("number 1,234,567\nconverter open\ndata in place", probe.Run("icu"));
  // Month, day and zone names, and the Thai word dictionary.
  EXPECT_EQ(
      "date Dienstag, 14. November 2023 um 23:13:20 Mitteleurop\xc3\xa4ische Normalzeit\n"
      "words 0 4 7 11",
      probe.Run("icu-services"));
}

TEST(ResourceProbe, CompanionFileTrust) {
  const struct {
    const char* what;
    std::function<void(const Probe&)> setup;
    const char* brand;
  } table[] = {
      {"no companion", [](const Probe&) {}, "[Zorvani]"},
      {"trusted companion", [](const Probe& p) { p.WriteDat(BuildZip(DatEntries())); }, "[Datbrand]"},
      {"writable by the group", [](const Probe& p) { p.WriteDat(BuildZip(DatEntries()), 0664); }, "[Zorvani]"},
      {"writable by others", [](const Probe& p) { p.WriteDat(BuildZip(DatEntries()), 0646); }, "[Zorvani]"},
      {"owned by another user",
       [](const Probe& p) {
         p.WriteDat(BuildZip(DatEntries()));
         // Giving a file to another user needs root's rights, so without them this row fails here
         // already.
         EXPECT_EQ(0, chown(p.Dat().c_str(), 1234, 1234));
       },
       "[Zorvani]"},
      {"a symbolic link",
       [](const Probe& p) {
         // The target is a good archive with ordinary rights, so the link alone must cause the
         // refusal.
         std::ofstream(p.dir + "/real.dat", std::ios::binary) << BuildZip(DatEntries());
         EXPECT_EQ(0, symlink("real.dat", p.Dat().c_str()));
       },
       "[Zorvani]"},
      {"folder writable by others",
       [](const Probe& p) {
         p.WriteDat(BuildZip(DatEntries()));
         // The file is the same as in the accepted row; only the folder's mode differs, and that
         // must be enough to refuse it.
         chmod(p.dir.c_str(), 0777);
       },
       "[Zorvani]"},
      {"folder writable by the group",
       [](const Probe& p) {
         p.WriteDat(BuildZip(DatEntries()));
         chmod(p.dir.c_str(), 0775);
       },
       "[Zorvani]"},
      {"folder owned by another user",
       [](const Probe& p) {
         p.WriteDat(BuildZip(DatEntries()));
         EXPECT_EQ(0, chown(p.dir.c_str(), 1234, 1234));
       },
       "[Zorvani]"},
      {"program, companion and folder of one user",
       [](const Probe& p) {
         p.WriteDat(BuildZip(DatEntries()));
         // The owner is the same as in the refused rows, but here the program belongs to that user
         // too, and the companion is accepted.
         for (const std::string& f : {p.dir, p.dir + "/probe", p.Dat()}) EXPECT_EQ(0, chown(f.c_str(), 1234, 1234));
       },
       "[Datbrand]"},
      {"root's sticky folder",
       [](const Probe& p) {
         p.WriteDat(BuildZip(DatEntries()));
         // The mode is 0777 plus the sticky bit, which keeps users from renaming or removing files
         // of others. That bit is the whole difference from the refused 0777 row.
         chmod(p.dir.c_str(), 01777);
       },
       "[Datbrand]"},
      {"trusted but no archive", [](const Probe& p) { p.WriteDat(std::string(5000, 'x')); }, "(null)"},
  };
  for (const auto& t : table) {
    SCOPED_TRACE(t.what);
    // Every row needs a new folder, since the setups change owners and modes.
    Probe probe;
    t.setup(probe);
    // A refused companion leaves the program's own archive in use. The last row expects (null)
    // instead: once accepted, a companion that is no archive is not replaced by the program's own.
    EXPECT_EQ(t.brand, probe.Run("string brand_name"));
  }
}

TEST(ResourceProbe, CatalogueFollowsTheLanguage) {
  Probe probe;
  probe.WriteDat(BuildZip(DatEntries()));
  const struct {
    const char* lang;
    std::string text;
  } table[] = {
      {"de_DE.UTF-8", kGerman}, {"fr_FR.UTF-8", kFrench}, {"C", kEnglish}, {"", kEnglish}, {"pt_BR.UTF-8", kEnglish},
  };
  // "before" prints a text fetched by a static initialiser, so the language must already be
  // settled before main starts.
  for (const auto& t : table) EXPECT_EQ(t.text, probe.Run("before", t.lang)) << t.lang;
  EXPECT_EQ(kGerman + " de", probe.Run("text", "de_DE.UTF-8"));
  // Earlier text pointers keep their text after a switch.
  EXPECT_EQ(kGerman + " " + kFrench, probe.Run("force fr", "de_DE.UTF-8"));
  // The companion has no Japanese catalogue, so the switch ends at English and does not stay at
  // German.
  EXPECT_EQ(kGerman + " " + kEnglish, probe.Run("force ja", "de_DE.UTF-8"));
  // The exit handlers leave the catalogue to a thread still reading it.
  EXPECT_EQ(kGerman, probe.Run("exit-reader", "de_DE.UTF-8"));
}

TEST(ResourceProbe, DamagedCataloguesAreRefused) {
  const std::string good = Catalogue("de");
  // Takes the image by value, so good stays intact for the following rows.
  auto set32 = [](std::string c, size_t at, uint32_t v) {
    Set32(c, at, v);
    return c;
  };
  const uint32_t first = Get32(good, 8);  // distance of entry 0 to the pool
  // Each image departs from a good one in a single respect. Where the last byte is cut off, the
  // size word is lowered to match, so the missing terminator is the only thing left to object to.
  const struct {
    const char* what;
    std::string image;
    bool crc_damaged;
  } table[] = {
      {"size word one less", set32(good, 0, uint32_t(good.size() - 1)), false},
      {"foreign stamp", set32(good, 4, 4357), false},
      {"seven bytes", good.substr(0, 7), false},
      {"one entry fewer", set32(good, 8, first - 4), false},
      {"entry past the image", set32(good, 12, 0x7fffffff), false},
      {"entry into the table", set32(good, 16, 0), false},
      {"odd wide text", set32(good, 8, first + 1), false},
      {"last text unterminated", set32(good.substr(0, good.size() - 1), 0, uint32_t(good.size() - 1)), false},
      {"damaged entry data", good, true},
  };
  for (const auto& t : table) {
    SCOPED_TRACE(t.what);
    std::vector<ZipEntrySpec> entries = DatEntries();
    entries[3].data = t.image;
    ZipLayout layout;
    std::string zip = BuildZip(entries, 0, &layout);
    if (t.crc_damaged) {
      // The CRC-32 lies at offset 14 of the local header and 16 of the central one. Both get the
      // same wrong value, so the headers agree and only the data contradicts them.
      Set32(zip, layout.local[3] + 14, 1);
      Set32(zip, layout.central[3] + 16, 1);
    }
    Probe probe;
    probe.WriteDat(zip);
    EXPECT_EQ(kEnglish, probe.Run("before", "de_DE.UTF-8"));
  }
}

TEST(ResourceProbe, NamedStrings) {
  Probe own;
  // One probe without a companion serves all rows, since the runs leave its folder as it was.
  // Names are case-sensitive: Brand_name finds nothing.
  const struct {
    const char* args;
    const char* out;
  } table[] = {
      {"string brand_name", "[Zorvani]"},
      {"string product_family_short_name", "[Morvantide]"},
      {"string product_short_name", "[Morvantide]"},
      {"string rpm_gpg_key_name", "[RPM-GPG-KEY-Zorvani-2]"},
      {"string upgrade_root_regkey", "[Software\\Zorvani\\UpgradeTool]"},
      {"string upgrade_executable_regvalue", "[executable]"},
      {"string EDITION_FOR_ADVANCED_SERVER", "[]"},
      {"string Brand_name", "(null)"},
      {"strres brand_name", "[Zorvani]"},
      {"strres no_such_name", "error 25 no_such_name"},
  };
  for (const auto& t : table) EXPECT_EQ(t.out, own.Run(t.args)) << t.args;

  // A language folder's copy wins after a switch; the old value stays valid.
  Probe dat;
  std::vector<ZipEntrySpec> entries = DatEntries("Zorvani");
  // Checks that text on both sides of a child element is joined, giving "ac".
  entries[0].data = ResourceXml("Zorvani", "<string name=\"joined\">a<b/>c</string>");
  entries.push_back({"de/resource.xml", ResourceXml("Zorvani-DE"), 8});
  dat.WriteDat(BuildZip(entries));
  // The probe prints the value, the value after the switch, and then the first pointer once more,
  // which must still read the old brand.
  EXPECT_EQ("[Zorvani] [Zorvani-DE] [Zorvani]", dat.Run("string brand_name de"));
  EXPECT_EQ("[ac]", dat.Run("string joined"));

  // A copy whose data fails its CRC-32 is refused like a missing one.
  Probe damaged;
  ZipLayout layout;
  std::string zip = BuildZip(DatEntries(), 0, &layout);
  Set32(zip, layout.local[0] + 14, 1);
  Set32(zip, layout.central[0] + 16, 1);
  damaged.WriteDat(zip);
  EXPECT_EQ("(null)", damaged.Run("string brand_name"));
}

TEST(ResourceProbe, IcuWithoutItsDataFailsCleanly) {
  Probe probe;
  // This companion has no ICU entry. It takes the place of the program's own archive, so the data
  // stored there is not used either.
  probe.WriteDat(BuildZip(DatEntries()));
  const std::string out = probe.Run("icu");
  EXPECT_EQ(std::string::npos, out.find("1,234,567")) << out;
  EXPECT_EQ(std::string::npos, out.find("converter open")) << out;

  // Without any archive ICU does not look for data files either.
  Probe none;
  none.WriteDat(std::string(5000, 'x'));
  EXPECT_EQ(std::string::npos, none.Run("icu").find("converter open"));

  // The data entry in a companion file serves as the program's own does:
  // in place when stored at a 16-byte boundary of the file, else copied.
  const std::string icu = ReadFileBytes(ICU_DATA_FILE);
  auto with_filler = [&](size_t filler, uint16_t method) {
    std::vector<ZipEntrySpec> entries{{"x", std::string(filler, 'x'), 0}, {ICU_DATA_ENTRY, icu, method}};
    // These entries follow the ICU data so that they cannot shift its offset.
    for (const ZipEntrySpec& e : DatEntries()) entries.push_back(e);
    return BuildZip(entries);
  };
  // The filler's header and name take 31 bytes, the data entry's header 30
  // and its name 12: its data starts 73 bytes after the filler's data.
  const size_t aligned = (16 - 73 % 16) % 16;
  const struct {
    const char* what;
    std::string zip;
    const char* data;
  } table[] = {
      {"stored, aligned", with_filler(aligned, 0), "in place"},
      {"stored, 8-byte aligned only", with_filler(aligned + 8, 0), "copied"},
      {"stored, misaligned", with_filler(aligned + 1, 0), "copied"},
      {"deflated", with_filler(aligned, 8), "copied"},
  };
  for (const auto& t : table) {
    SCOPED_TRACE(t.what);
    Probe with;
    with.WriteDat(t.zip);
    // Numbers and converters must work in every row; only the way the data is served may differ.
    EXPECT_EQ(std::string("number 1,234,567\nconverter open\ndata ") + t.data, with.Run("icu"));
  }

  // Bytes that are not ICU's data are refused where they lie, cleanly.
  Probe foreign;
  // The entry is stored and aligned like the in-place case, so its content is the only ground for
  // refusing it.
  foreign.WriteDat(BuildZip({{"x", std::string(aligned, 'x'), 0}, {ICU_DATA_ENTRY, std::string(5000, 'x'), 0}}));
  const std::string refused = foreign.Run("icu");
  EXPECT_EQ(std::string::npos, refused.find("converter open")) << refused;
  EXPECT_NE(std::string::npos, refused.find("\ndata none")) << refused;
}

}  // namespace
