/*
 * Tests for the ELF loading stack. Each test builds an image in memory with ElfImageBuilder and
 * writes it to a temporary file. The tests then check ElfDwarfFile's two loading modes and its
 * errors on truncated data. They also check how ElfDwarfFiles shares and releases cached objects,
 * how the load-file factory picks the ELF type by content and routes create and destroy, and how
 * ElfFileTypes classifies raw headers.
 */
#include "objfile/ElfDwarfFile.h"
#include "objfile/ElfDwarfFiles.h"
#include "objfile/ElfDwarfLoadFileFactory.h"
#include "objfile/ElfFileTypes.h"

#include "base/FileUtil.h"
#include "base/HException.h"
#include "objfile/testdata/elf/ElfImageBuilder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

namespace orrin {
namespace {

using testing::Bytes;
using testing::ElfImageBuilder;

// An executable whose .text is at 0x08000000 and whose .data runs at
// 0x20000000 but is stored at 0x08000008 (or, with `dataAtLoadAddress`, has
// its section header at the load address too).
Bytes executable(bool dataAtLoadAddress = false) {
    ElfImageBuilder b;
    b.setFileType(2);
    b.setEntry(0x08000001);
    // File type 2 is an executable. Flags 6 (alloc and execute) and 3 (write and alloc) make .text
    // and .data loadable, while .ident, with flags 0, is never placed in memory.
    uint32_t text = b.addSection(".text", 1, Bytes{1, 2, 3, 4, 5, 6, 7, 8}, 6);
    uint32_t data = b.addSection(".data", 1, Bytes{0xA, 0xB, 0xC, 0xD}, 3);
    uint32_t bss = b.addSection(".bss", ElfFile::SHT_NOBITS, {}, 3);
    uint32_t note = b.addSection(".ident", 1, Bytes{'x', 0}, 0);  // not allocated
    b.setSectionAddress(text, 0x08000000);
    b.setSectionAddress(data, dataAtLoadAddress ? 0x08000008 : 0x20000000);
    b.setSectionAddress(bss, 0x20000004);
    (void)note;
    // The data segment runs at 0x20000000 but is stored at 0x08000008, right after the 8 bytes of
    // .text; the expected load addresses below rely on that.
    b.addProgram(ElfFile::PT_LOAD, text, 0x08000000, 0x08000000, 8);
    b.addProgram(ElfFile::PT_LOAD, data, 0x20000000, 0x08000008, 0x40, 6);
    b.addProgram(ElfFile::PT_LOAD, 0, 0x20000040, 0x20000040, 0x100, 6);
    return b.build();
}

// Writes test files under the test temp directory and unlinks every one of them when the object
// goes out of scope; writing a name again overwrites the same path.
class TempFiles {
public:
    std::string write(const std::string& name, const Bytes& bytes) {
        std::string path = joinPath(::testing::TempDir(), "elfdwarf_" + name);
        writeFileAtomic(path, bytes);
        paths_.push_back(path);
        return path;
    }
    ~TempFiles() {
        for (const auto& p : paths_) ::unlink(p.c_str());
    }

private:
    std::vector<std::string> paths_;
};

// One loaded section as the tests compare it: name, start address and bytes, all three compared by
// the defaulted ==.
struct Loaded {
    std::string name;
    uint32_t address;
    Bytes bytes;
    bool operator==(const Loaded&) const = default;
};

// Snapshots a load file's sections in order, so that a whole image is checked with one EXPECT_EQ.
std::vector<Loaded> loadSections(LoadFileInterface& file) {
    std::vector<Loaded> out;
    for (const auto& s : file.sections()) {
        const uint8_t* d = s->data(false);
        out.push_back({s->name(), s->address(), Bytes(d, d + s->size())});
    }
    return out;
}

// gtest uses this to print a Loaded value in failure messages: name, hex address and byte count.
void PrintTo(const Loaded& l, std::ostream* os) {
    *os << "{" << l.name << " @" << std::hex << l.address << " " << std::dec << l.bytes.size() << " bytes}";
}

TEST(ElfDwarfFile, ProgramHeaderModeDownloadsAtTheLoadAddresses) {
    TempFiles files;
    for (bool dataAtLoadAddress : {false, true}) {
        ElfDwarfFile elf(files.write("prog.elf", executable(dataAtLoadAddress)));
        elf.load();
        // The data segment is named only when a section header matches its load address and size.
        std::vector<Loaded> expected = {{".text", 0x08000000, {1, 2, 3, 4, 5, 6, 7, 8}},
                                        {dataAtLoadAddress ? ".data" : "", 0x08000008, {0xA, 0xB, 0xC, 0xD}}};
        EXPECT_EQ(loadSections(elf), expected);
    }
}

TEST(ElfDwarfFile, SectionHeaderModeMovesSectionsToTheirLoadAddress) {
    TempFiles files;
    // With section headers, .data is placed at the load address of the segment holding it
    // (0x08000008), not at its run address; .bss and .ident bring no bytes and do not appear.
    ElfDwarfFile elf(files.write("sect.elf", executable()), {.useSectionHeaders = true});
    elf.load();
    std::vector<Loaded> expected = {{".text", 0x08000000, {1, 2, 3, 4, 5, 6, 7, 8}},
                                    {".data", 0x08000008, {0xA, 0xB, 0xC, 0xD}}};
    EXPECT_EQ(loadSections(elf), expected);

    // Switching modes reads the sections again.
    elf.setUseSectionHeaders(false);
    // In program-header mode the second entry is the data segment again, nameless because the
    // .data header here says 0x20000000.
    EXPECT_EQ(loadSections(elf)[1].name, "");
}

TEST(ElfDwarfFile, AnswersAsAnElfLoadFile) {
    TempFiles files;
    ElfDwarfFile elf(files.write("answers.elf", executable()));
    elf.load();
    EXPECT_TRUE(elf.isElfFile());
    EXPECT_TRUE(elf.hasEntryPoint());
    EXPECT_TRUE(elf.hasAddressInformation());
    // Neither setter changes what the file reports: entry point and section addresses stay as read
    // from the image.
    elf.setEntryPoint(0x1234);
    elf.setLoadAddress(0x1000);
    EXPECT_EQ(elf.entryPoint(), 0x08000001u);
    EXPECT_EQ(elf.sections()[0]->address(), 0x08000000u);

    // The 8 bytes of .text at 0x08000000 and the 4 data bytes at 0x08000008 touch, so they merge
    // into one 12-byte section whose byte 8 is the first data byte.
    elf.makeContiguous(0xFF);
    ASSERT_EQ(elf.sections().size(), 1u);
    EXPECT_EQ(elf.sections()[0]->size(), 12u);
    EXPECT_EQ(elf.sections()[0]->data(false)[8], 0xA);
}

// A segment or section cut by the end of the file is an error, never a
// partial image: in both modes, with and without section headers.
TEST(ElfDwarfFile, DataCutByTheEndOfTheFileIsAnError) {
    TempFiles files;
    ElfImageBuilder b;
    // One 8-byte .text section inside a segment at 0x1000.
    uint32_t text = b.addSection(".text", 1, Bytes(8, 0x77), 6);
    b.addProgram(ElfFile::PT_LOAD, text, 0x1000, 0x1000, 0x10, 5);
    Bytes whole = b.build();
    // Without section headers (e_shoff 0, e_shnum 0), cut inside the segment:
    // the program headers are moved to the front first.
    Bytes headerless(whole.begin(), whole.begin() + 52);
    // Rebuilds the image as header, then program header table, then segment bytes. e_phoff (offset
    // 28) becomes 52, e_shoff (offset 32) and e_shnum (offset 48) become 0, and the segment's
    // p_offset, 4 bytes into its entry, becomes 84 = 52 + 32.
    uint32_t phoff = readU32(whole.data() + 28, Endian::Little);
    headerless.insert(headerless.end(), whole.begin() + phoff, whole.begin() + phoff + 32);
    writeU32(headerless.data() + 28, 52, Endian::Little);
    writeU32(headerless.data() + 32, 0, Endian::Little);
    writeU16(headerless.data() + 48, 0, Endian::Little);
    writeU32(headerless.data() + 52 + 4, 84, Endian::Little);  // p_offset: right after the table
    headerless.insert(headerless.end(), 5, 0x77);              // 5 of the segment's 8 bytes
    // Same image, but the section header at e_shoff + 40 (the entry after the null one) claims
    // 0x100000 bytes in its sh_size field, 20 bytes into the entry.
    Bytes sectionPastEnd = whole;
    writeU32(sectionPastEnd.data() + readU32(whole.data() + 32, Endian::Little) + 40 + 20, 0x100000,
             Endian::Little);

    struct Case {
        const char* what;
        Bytes bytes;
        bool sectionHeaders;
    };
    const Case cases[] = {
        {"segment cut, no section headers", headerless, false},
        {"section past the end", sectionPastEnd, true},
    };
    for (const Case& c : cases) {
        std::string path = files.write("short.elf", c.bytes);
        ElfDwarfFile elf(path, {.useSectionHeaders = c.sectionHeaders});
        // Loading succeeds; the truncation is reported when the sections are asked for.
        elf.load();
        try {
            elf.sections();
            ADD_FAILURE() << c.what << ": no error";
        } catch (const HException& e) {
            EXPECT_EQ(e.message(), "truncated ELF file: " + path) << c.what;
        }
    }
    // The whole segment converts.
    headerless.insert(headerless.end(), 3, 0x77);
    ElfDwarfFile elf(files.write("whole.elf", headerless));
    elf.load();
    ASSERT_EQ(elf.sections().size(), 1u);
    EXPECT_EQ(elf.sections()[0]->size(), 8u);
}

TEST(ElfDwarfFiles, SharesFilesWhilePathTimeAndOptionsAgree) {
    TempFiles files;
    std::string path = files.write("cache.elf", executable());
    ElfDwarfFiles cache;
    // Same path, same modification time and default options give one shared object with two
    // references; different options give a separate object.
    ElfDwarfFile* a = cache.open(path);
    ElfDwarfFile* b = cache.open(path);
    EXPECT_EQ(a, b);
    EXPECT_EQ(cache.referenceCount(a), 2);
    ElfDwarfFile* demangling = cache.open(path, {.demangleNames = true});
    EXPECT_NE(demangling, a);
    EXPECT_TRUE(demangling->elf().demangleNames());

    // A rewritten file (new modification time) is loaded afresh; the old object lives on while referenced.
    struct timespec times[2] = {{0, UTIME_OMIT}, {std::time(nullptr) + 60, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    ElfDwarfFile* fresh = cache.open(path);
    EXPECT_NE(fresh, a);
    // Three objects: a, the demangling one and the fresh one.
    EXPECT_EQ(cache.size(), 3u);

    // Each release drops one reference. At zero the object leaves the cache, and a further release
    // returns false.
    EXPECT_TRUE(cache.release(a));
    EXPECT_TRUE(cache.release(a));
    EXPECT_EQ(cache.referenceCount(a), 0);
    EXPECT_EQ(cache.size(), 2u);
    EXPECT_FALSE(cache.release(a));

    // Failed loads cache nothing.
    std::string bad = files.write("bad.elf", testing::bytesOf("not an elf file at all"));
    // Neither a file without the ELF magic nor a missing file leaves an entry behind.
    EXPECT_THROW(cache.open(bad), HException);
    EXPECT_THROW(cache.open(path + ".missing"), HException);
    EXPECT_EQ(cache.size(), 2u);
}

TEST(ElfDwarfLoadFileFactory, KnowsElfByContentAndDefersOtherKinds) {
    TempFiles files;
    // An ELF image under a .hex name, a real Intel hex file, and a 7-byte file that has the magic
    // but not a whole 52-byte header.
    std::string elfNamedHex = files.write("image.hex", executable());
    std::string hex = files.write("real.hex", testing::bytesOf(":0100000055AA\n:00000001FF\n"));
    Bytes shortElf = {0x7F, 'E', 'L', 'F', 1, 1, 1};
    std::string stub = files.write("stub.bin", shortElf);

    ElfDwarfFiles cache;
    ElfDwarfLoadFileFactory factory(cache, "*.elf");
    // The added "elf" type carries the filter passed in and comes last among the types. Detection
    // goes by content first, then by name, even for a path that does not exist.
    ASSERT_NE(factory.findType("elf"), nullptr);
    EXPECT_EQ(factory.findType("elf")->filter, "*.elf");
    EXPECT_EQ(factory.findType("elf")->description, "Elf");
    EXPECT_EQ(factory.types().back().key, "elf");
    EXPECT_EQ(factory.typeFromFileName(elfNamedHex), "elf");
    EXPECT_EQ(factory.typeFromFileName(hex), "ihex");
    EXPECT_EQ(factory.typeFromFileName(stub), "bin");  // magic, but not a whole header
    EXPECT_EQ(factory.typeFromFileName("/no/such/file.srec"), "srec");
    EXPECT_EQ(factory.typeFromFileName("x"), std::nullopt);

    // Both creates go through the cache and share one object. Each destroy releases one reference,
    // and the last one removes the object from the cache.
    LoadFileInterface* elf = factory.create(elfNamedHex, "elf");
    LoadFileInterface* again = factory.create(elfNamedHex, "elf");
    EXPECT_EQ(elf, again);
    EXPECT_EQ(cache.referenceCount(elf), 2);
    factory.destroy(again);
    EXPECT_EQ(cache.referenceCount(elf), 1);
    factory.destroy(elf);
    EXPECT_EQ(cache.size(), 0u);

    // Other kinds go to the base factory, and destroy must accept nullptr.
    auto intelHex = factory.open(hex, "ihex");
    ASSERT_NE(intelHex, nullptr);
    EXPECT_FALSE(intelHex->isElfFile());
    EXPECT_EQ(factory.create(hex, "mot"), nullptr);
    factory.destroy(nullptr);

    // The standard factory brings its own cache. The ELF image under a .hex name is still detected
    // by content and yields .text plus the data segment.
    auto standard = makeStandardLoadFileFactory();
    auto handle = standard->open(elfNamedHex, *standard->typeFromFileName(elfNamedHex));
    EXPECT_TRUE(handle->isElfFile());
    EXPECT_EQ(handle->sections().size(), 2u);
}

TEST(ElfFileTypes, ClassifiesByContent) {
    // A bare 52-byte header: the magic, class byte 1 (32-bit), data byte 1 for little or 2 for big
    // endian, and e_type at offset 16 in that byte order.
    auto header = [](uint16_t type, Endian endian) {
        Bytes b(52, 0);
        b[0] = 0x7F, b[1] = 'E', b[2] = 'L', b[3] = 'F', b[4] = 1, b[5] = endian == Endian::Little ? 1 : 2;
        writeU16(b.data() + 16, type, endian);
        return b;
    };
    struct Case {
        Bytes bytes;
        const char* name;
    };
    // Types 1, 2 and 3 are classified (2 and 3 both as executables) and 4 is not. An archive is
    // known by its "!<arch>" start, and the magic alone is too short to classify.
    const Case cases[] = {
        {header(1, Endian::Little), "ELF Object File"},
        {header(2, Endian::Big), "ELF Executable File"},
        {header(3, Endian::Little), "ELF Executable File"},
        {header(4, Endian::Little), nullptr},
        {testing::bytesOf("!<arch>\n/  "), "ELF Archive File"},
        {testing::bytesOf("\x7F"
                          "ELF"),
         nullptr},
        {testing::bytesOf(":00000001FF"), nullptr},
    };
    for (const Case& c : cases) {
        const ElfFileType* type = elfFileTypeOf(c.bytes);
        EXPECT_STREQ(type ? type->name() : nullptr, c.name);
    }
    ElfArchiveFileType archive;
    EXPECT_STREQ(archive.filterGroup(), "Library Files|");
    EXPECT_STREQ(archive.filterDescription(), "Elf Library Files");
}

}  // namespace
}  // namespace orrin
