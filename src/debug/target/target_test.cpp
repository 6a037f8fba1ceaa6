/*
 * Tests target memory access, download planning, the loader and JTAG simulators, the target
 * factory and the script object. RamTarget keeps memory in a vector and logs each transfer length,
 * so the tests can check how an operation splits into blocks. FlashLayout gives a memory map whose
 * reads and writes always fail, for planning alone. LoaderFixture connects a loader target to a
 * LoaderSimulator over a socket pair, with the simulator serving the other end on a thread.
 */
#include "base/Crc32.h"
#include "base/HException.h"
#include "debug/links/HSocketLink.h"
#include "debug/target/JTAGSimTargetInterface.h"
#include "debug/target/LoaderSimulator.h"
#include "debug/target/LoaderTargetInterface.h"
#include "debug/target/TargetInterfaceFactory.h"
#include "debug/target/UploadLoadFileSection.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

namespace orrin {
namespace {

// Target memory in a vector that records the length of every transfer.
class RamTarget : public TargetInterface, public TargetMemoryInterface {
public:
    // The memory map covers exactly the vector, as one non-flash region from 0, so the range
    // checks of the base classes agree with the vector's bounds.
    explicit RamTarget(size_t size, bool bigEndian = false) : TargetInterface("RAM"), bytes(size, 0) {
        setBigEndian(bigEndian);
        setMemoryMap({{0, uint32_t(size), "RAM", false, 0}});
    }
    void connect() override {}
    void disconnect() override {}
    bool isConnected() const override { return true; }
    bool isStopped() override { return true; }
    TargetMemoryInterface* getTargetMemoryInterface() override { return this; }
    TargetMemoryInterface* getScriptMemoryInterface() override { return this; }
    bool hasRunControl() const override { return false; }
    void reset() override {}
    void go() override {}
    void stop() override {}
    using TargetInterface::verify;
    using TargetMemoryInterface::verify;
    // Counted so tests can check that each begun operation is ended and that refused operations
    // never begin.
    void beginOperation() override { ++begun; }
    void endOperation() override { ++ended; }

    // The length is logged before the bounds check, so failed transfers are recorded too. A range
    // past the vector returns false without copying.
    bool writeBytes(uint32_t address, uint32_t length, const uint8_t* data) override {
        writes.push_back(length);
        if (uint64_t(address) + length > bytes.size()) return false;
        std::memcpy(bytes.data() + address, data, length);
        return true;
    }
    bool readBytes(uint32_t address, uint32_t length, uint8_t* data) override {
        reads.push_back(length);
        if (uint64_t(address) + length > bytes.size()) return false;
        std::memcpy(data, bytes.data() + address, length);
        return true;
    }

    // Public so tests can seed and inspect memory directly.
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> writes, reads;
    int begun = 0, ended = 0;
};

// A load file with one section per (address, bytes) pair.
std::unique_ptr<UploadLoadFile> loadFile(std::vector<std::pair<uint32_t, std::vector<uint8_t>>> sections) {
    // Each section is named .data, the name that appears in refusal messages such as the
    // out-of-map one below.
    auto file = std::make_unique<UploadLoadFile>();
    for (auto& [address, data] : sections) {
        auto& s = file->addRange(address, uint32_t(data.size()), ".data");
        std::memcpy(s.writableData(), data.data(), data.size());
    }
    return file;
}

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    // Bytes step by 7 and wrap at 256, so consecutive bytes always differ.
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(seed + i * 7);
    return v;
}

TEST(TargetMemory, FindByteAndFindNotByte) {
    struct Case {
        std::vector<uint8_t> bytes;
        uint8_t value;
        uint32_t find, findNot;
    };
    // Results are offsets from the start address. The range length means no byte matched, so an
    // empty range gives 0 for both searches.
    const Case cases[] = {
        {std::vector<uint8_t>(16, 0x11), 0x22, 16, 0},  // no match
        {std::vector<uint8_t>(16, 0x22), 0x22, 0, 16},  // all equal
        {{}, 0x22, 0, 0},                               // empty range
        {{0x22, 0x22, 0x22, 0x05}, 0x05, 3, 0},
        {{0x22, 0x22, 0x22, 0x05}, 0x22, 0, 3},
    };
    for (const auto& c : cases) {
        RamTarget t(4096);
        // The data sits at offset 100, so the searches must honour a start address other than 0.
        std::copy(c.bytes.begin(), c.bytes.end(), t.bytes.begin() + 100);
        uint32_t n = uint32_t(c.bytes.size());
        EXPECT_EQ(t.findByte(100, n, c.value), c.find);
        EXPECT_EQ(t.findNotByte(100, n, c.value), c.findNot);
    }
    // Matches past the first read block are still found.
    RamTarget big(8192);
    // findNotByte with 0, over memory that is otherwise zero, must stop at the same byte 3000.
    big.bytes[3000] = 1;
    EXPECT_EQ(big.findByte(0, 8192, 1), 3000u);
    EXPECT_EQ(big.findNotByte(0, 8192, 0), 3000u);
}

TEST(TargetMemory, Crc32IsBzip2AndZeroForEmptyRange) {
    RamTarget t(4096);
    std::memcpy(t.bytes.data() + 8, "123456789", 9);
    // 0xFC891918 is the standard CRC-32/BZIP2 check value for the ASCII digits 123456789.
    EXPECT_EQ(t.crc32(8, 9), 0xFC891918u);
    EXPECT_EQ(t.crc32(8, 0), 0u);
    std::vector<uint8_t> data = pattern(3000, 3);
    std::memcpy(t.bytes.data(), data.data(), data.size());
    EXPECT_EQ(t.crc32(0, 3000), Crc32Bzip2::compute(data.data(), data.size()));
}

TEST(TargetMemory, TypedAccessFollowsByteOrderInBlocksOf256) {
    for (bool big : {true, false}) {
        RamTarget t(4096, big);
        const uint8_t raw[] = {0x12, 0x34, 0x56, 0x78};
        std::memcpy(t.bytes.data(), raw, 4);
        // Bytes 12 34 56 78 read as 0x12345678 big-endian and as 0x78563412 little-endian;
        // readWord gives the 32-bit result here.
        EXPECT_EQ(t.readUint32(0), big ? 0x12345678u : 0x78563412u);
        EXPECT_EQ(t.readUint16(0), big ? 0x1234u : 0x3412u);
        EXPECT_EQ(t.readWord(0), big ? 0x12345678u : 0x78563412u);

        std::vector<uint32_t> words(100);
        for (uint32_t i = 0; i < 100; ++i) words[i] = 0xA0B0C0D0u + i;
        t.writes.clear();
        ASSERT_TRUE(t.writeUint32s(0x100, 100, words.data()));
        // 100 words are 400 bytes, sent as one 256-byte block and then the remaining 144 bytes.
        EXPECT_EQ(t.writes, (std::vector<uint32_t>{256, 144}));
        // The first word, 0xA0B0C0D0, lands most significant byte first only when the target is
        // big-endian.
        EXPECT_EQ(t.bytes[0x100], big ? 0xA0 : 0xD0);

        std::vector<uint32_t> back(100);
        t.reads.clear();
        ASSERT_TRUE(t.readUint32s(0x100, 100, back.data()));
        EXPECT_EQ(t.reads, (std::vector<uint32_t>{256, 144}));
        EXPECT_EQ(back, words);

        std::vector<uint16_t> halves(300, 0xBEEF);
        t.writes.clear();
        ASSERT_TRUE(t.fillUint16(0x800, 300, 0xBEEF));
        // 300 halfwords are 600 bytes, sent as 256 + 256 + 88.
        EXPECT_EQ(t.writes, (std::vector<uint32_t>{256, 256, 88}));
        std::vector<uint16_t> read(300);
        ASSERT_TRUE(t.readUint16s(0x800, 300, read.data()));
        EXPECT_EQ(read, halves);
        EXPECT_EQ(t.bytes[0x800], big ? 0xBE : 0xEF);
        // 150 words cover the same 600 bytes, and each reads as 0xBEEFBEEF in either byte order
        // because its two halves are equal.
        EXPECT_TRUE(t.compareWords(0x800, 150, 0xBEEFBEEF));
    }
}

TEST(TargetMemory, VerifyReadsAtMost1024AndRangesMayNotWrap) {
    RamTarget t(4096);
    std::vector<uint8_t> data = pattern(2500, 9);
    std::memcpy(t.bytes.data(), data.data(), data.size());
    EXPECT_TRUE(t.verify(0, 2500, data.data()));
    // 2500 bytes are compared in reads of at most 1024: 1024 + 1024 + 452.
    EXPECT_EQ(t.reads, (std::vector<uint32_t>{1024, 1024, 452}));
    data[2000] ^= 1;
    EXPECT_FALSE(t.verify(0, 2500, data.data()));
    // A 4-byte word at 0xFFFFFFFE would wrap past the address space, which throws rather than
    // returning false.
    EXPECT_THROW(t.readUint32s(0xFFFFFFFE, 1, nullptr), HException);
    EXPECT_TRUE(t.isInMemoryMap(0, 4096));
    // 4000 + 100 ends at 4100, past the 4096-byte region.
    EXPECT_FALSE(t.isInMemoryMap(4000, 100));
    EXPECT_THROW(static_cast<TargetMemoryInterface&>(t).blankCheck(0, 4), HException);
}

TEST(TargetInterfaceOperations, OverlappingLoadFilesAreRefusedBeforeAnyWrite) {
    RamTarget t(4096);
    std::ostringstream messages, errors;
    StreamTargetInterfaceHelperFunctions helper(messages, errors);
    t.setHelperFunctions(&helper);
    auto a = loadFile({{0x100, pattern(64, 1)}});
    auto b = loadFile({{0x120, pattern(64, 2)}});
    // a covers 0x100-0x13F and b starts at 0x120, so the pair is refused while planning, before
    // any write or beginOperation.
    EXPECT_FALSE(t.download({{a.get(), "a.hex"}, {b.get(), "b.hex"}}));
    EXPECT_EQ(t.lastError(), "cannot download multiple load files because they overlap");
    EXPECT_TRUE(t.writes.empty());
    EXPECT_EQ(t.begun, 0);

    auto outside = loadFile({{4000, pattern(200, 3)}});
    // 4000 + 200 runs past the 4096-byte map.
    EXPECT_FALSE(t.download(*outside, "far.hex"));
    EXPECT_NE(t.lastError().find("outside the target's memory map"), std::string::npos);
    EXPECT_TRUE(t.writes.empty());

    auto c = loadFile({{0x200, pattern(600, 4)}});
    EXPECT_TRUE(t.download({{a.get(), "a.hex"}, {c.get(), "c.hex"}}));
    // a is one 64-byte write; c's 600 bytes go as 256 + 256 + 88.
    EXPECT_EQ(t.writes, (std::vector<uint32_t>{64, 256, 256, 88}));
    EXPECT_TRUE(t.verify(*c, "c.hex"));
    // Every beginOperation is matched by an endOperation across the download and the verify.
    EXPECT_EQ(t.begun, t.ended);
    EXPECT_NE(messages.str().find("Downloading c.hex to RAM\n"), std::string::npos);
    EXPECT_NE(messages.str().find("Download successful"), std::string::npos);
}

TEST(TargetInterfaceOperations, CancelEndsWithCancelledMessageAndEndOperation) {
    struct Cancel : TargetProgressListener {
        // With 256-byte writes, the listener allows done = 256 and refuses at done = 512, so
        // exactly two writes happen before the cancel.
        bool progress(const TargetProgressEvent& event) override { return event.done < 512; }
    } cancel;
    RamTarget t(4096);
    std::ostringstream messages, errors;
    StreamTargetInterfaceHelperFunctions helper(messages, errors);
    t.setHelperFunctions(&helper);
    t.setProgressListener(&cancel);
    auto file = loadFile({{0, pattern(2048, 5)}});
    EXPECT_FALSE(t.download(*file, "x.hex"));
    EXPECT_EQ(t.lastError(), "Download cancelled");
    EXPECT_EQ(t.begun, 1);
    EXPECT_EQ(t.ended, 1);
    EXPECT_EQ(t.writes.size(), 2u);
    // The cancel becomes the operation's error text, yet nothing is written to the error stream.
    EXPECT_TRUE(errors.str().empty());
}

// A loader target whose link is one end of a socket pair; the simulator
// serves the other end on a thread.
class PairLoaderTarget : public LoaderTargetInterface {
public:
    // fd_ is the client end of the socket pair; createDataLink wraps it in a socket link.
    explicit PairLoaderTarget(int fd) : LoaderTargetInterface("pair"), fd_(fd) {}

protected:
    std::unique_ptr<HDataLink> createDataLink() override { return std::make_unique<HSocketLink>(fd_); }
    std::string linkDescription() const override { return "socket pair"; }

private:
    int fd_;
};

class LoaderFixture : public ::testing::Test {
protected:
    // With serve false no thread answers, which the silent-loader test needs; the server end then
    // stays open until TearDown closes it.
    void start(LoaderSimulator::Options options, bool serve = true) {
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        simulator = std::make_unique<LoaderSimulator>(std::move(options));
        target = std::make_unique<PairLoaderTarget>(fds[0]);
        target->setHelperFunctions(&helper);
        serverFd = fds[1];
        if (serve) {
            // The simulator serves until stopping is set, which TearDown does before joining the
            // thread.
            server = std::thread([this] {
                auto link = makeDescriptorLink(serverFd);
                simulator->serve(*link, [this] { return stopping.load(); });
            });
        }
    }
    // The busy test also calls this at the start of each loop pass. When there is no server
    // thread, the server end is closed here instead, and the target is released last.
    void TearDown() override {
        stopping = true;
        if (server.joinable())
            server.join();
        else if (serverFd >= 0)
            ::close(serverFd);
        target.reset();
    }
    // Returns the HException text, or empty on success, so cases can compare errors as strings.
    std::string connectError() {
        try {
            target->connect();
        } catch (const HException& e) {
            return e.what();
        }
        return "";
    }

    std::ostringstream messages, errors;
    StreamTargetInterfaceHelperFunctions helper{messages, errors};
    std::unique_ptr<LoaderSimulator> simulator;
    std::unique_ptr<PairLoaderTarget> target;
    std::thread server;
    std::atomic<bool> stopping{false};
    int serverFd = -1;
};

TEST_F(LoaderFixture, BusyLoaderFailsAfterTheTenthAttempt) {
    struct Case {
        uint32_t busy;
        std::string error;
        uint64_t attempts;
    };
    // busy is the number of busy replies before the loader accepts: 9 lets the tenth request
    // through, 10 uses up all ten, and 0 connects on the first.
    for (const Case& c : {Case{9, "", 10}, Case{10, "connect failed", 10}, Case{0, "", 1}}) {
        TearDown();
        // TearDown set stopping, so it must be cleared first or the new server would stop at once.
        stopping = false;
        LoaderSimulator::Options options;
        options.busy = c.busy;
        start(options);
        EXPECT_EQ(connectError(), c.error) << "busy " << c.busy;
        EXPECT_EQ(simulator->connectRequests(), c.attempts) << "busy " << c.busy;
        EXPECT_EQ(target->isConnected(), c.error.empty());
    }
}

TEST_F(LoaderFixture, SilentLoaderTimesOut) {
    // No server thread, so nothing replies. The 100 ms loader_timeout bounds the wait, and the
    // message reports 0 of the 2 expected reply bytes.
    start({}, false);
    target->setProperty("loader_timeout", "100");
    std::string error = connectError();
    EXPECT_EQ(error, "connect failed, no reply from the loader within 100 ms (0 of 2 bytes)");
    EXPECT_FALSE(target->isConnected());
}

TEST_F(LoaderFixture, WrongTagNamesTheCommand) {
    LoaderSimulator::Options options;
    options.badTagCommand = loader::Write;
    // The simulator answers Write commands with the wrong tag.
    start(options);
    ASSERT_EQ(connectError(), "");
    auto file = loadFile({{0x20000000, pattern(16, 1)}});
    EXPECT_FALSE(target->download(*file, "ram.hex"));
    EXPECT_EQ(target->lastError(), "memory write failed, unexpected tag returned");
    EXPECT_NE(errors.str().find("Download failed"), std::string::npos);
    // The loader did write; the connection is still usable after the stray
    // bytes were drained.
    EXPECT_EQ(target->readUint8(0x20000000), 1);
}

TEST_F(LoaderFixture, FlashRoundTripWithEraseDownloadVerifyUpload) {
    start({});
    ASSERT_EQ(connectError(), "");
    // The simulator's default layout is flash plus RAM, so a download needs an erase first.
    EXPECT_EQ(target->memoryMap().size(), 2u);
    EXPECT_TRUE(target->needsErase());

    std::vector<uint8_t> image = pattern(5000, 0x40);
    auto file = loadFile({{0x1100, image}});
    // Unerased flash refuses a second write of the same bytes.
    ASSERT_TRUE(target->download(*file, "app.hex"));
    EXPECT_FALSE(target->download(*file, "app.hex"));
    EXPECT_EQ(target->lastError(), "memory write failed");

    ASSERT_TRUE(target->eraseLoadFile(*file, "app.hex"));
    uint32_t start = 0, length = 0;
    // 0x1100 + 5000 - 1 = 0x2487, which lies in the 4 KiB blocks 0x1000 and 0x2000, so the erase
    // is widened to start 0x1000 with length 0x2000.
    ASSERT_TRUE(static_cast<TargetMemoryInterface&>(*target).eraseRange(0x1100, 5000, &start, &length));
    EXPECT_EQ(start, 0x1000u);
    EXPECT_EQ(length, 0x2000u);
    ASSERT_TRUE(target->download(*file, "app.hex"));
    EXPECT_TRUE(target->verify(*file, "app.hex"));

    UploadLoadFile upload;
    upload.addRange(0x1100, 5000);
    ASSERT_TRUE(target->upload(upload, "out.bin"));
    const uint8_t* read = upload.sections()[0]->data(true);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), read));
    // The CRC computed on the target over the range must match the host CRC of the image.
    EXPECT_EQ(target->crc32(0x1100, 5000), Crc32Bzip2::compute(image.data(), image.size()));

    // A changed byte on the target fails the CRC comparison.
    ASSERT_TRUE(target->writeBytes(0x20000000, 4, image.data()));
    image[100] ^= 0xFF;
    auto changed = loadFile({{0x1100, image}});
    EXPECT_FALSE(target->verify(*changed, "app.hex"));
    EXPECT_NE(target->lastError().find("contents differ"), std::string::npos);
    // 0x40000000 lies in neither flash nor RAM, so the read throws.
    EXPECT_THROW(target->readUint8(0x40000000), HException);
}

// Memory with the simulator's default layout, for plans alone.
class FlashLayout : public TargetMemoryInterface {
public:
    FlashLayout() {
        // 256 KiB of flash in 4 KiB erase blocks at 0, and 64 KiB of RAM at 0x20000000. Reads and
        // writes always fail, since plans only use the map.
        setMemoryMap({{0, 0x40000, "FLASH", true, 0x1000}, {0x20000000, 0x10000, "RAM", false, 0}});
        needsErase_ = true;
    }
    bool writeBytes(uint32_t, uint32_t, const uint8_t*) override { return false; }
    bool readBytes(uint32_t, uint32_t, uint8_t*) override { return false; }
};

TEST(DownloadPlan, ErasesWholeBlocksOnceAndOnlyFlash) {
    FlashLayout memory;
    // Two sections share block 0x1000; the third starts in it and runs on; RAM needs no erase.
    auto app =
        loadFile({{0x1000, pattern(0x10, 1)}, {0x1800, pattern(0x10, 2)}, {0x1F00, pattern(0x1200, 3)}});
    auto data = loadFile({{0x20000000, pattern(64, 4)}});
    // Section 0 erases block 0x1000. Section 1 lies in that same block, so it gets {0, 0} yet
    // stays marked for erase. Section 2 ends at 0x30FF and adds 0x2000-0x3FFF. The RAM section
    // erases nothing.
    DownloadPlan plan = DownloadPlan::forFiles(
        DownloadPlan::Operation::Download, {{app.get(), "app.hex"}, {data.get(), "data.hex"}}, &memory, true);
    ASSERT_EQ(plan.sections().size(), 4u);
    std::vector<std::pair<uint32_t, uint32_t>> erases;
    for (const PlannedSection& s : plan.sections()) erases.push_back({s.eraseStart, s.eraseLength});
    EXPECT_EQ(erases, (std::vector<std::pair<uint32_t, uint32_t>>{
                          {0x1000, 0x1000}, {0, 0}, {0x2000, 0x2000}, {0, 0}}));
    EXPECT_TRUE(plan.sections()[1].erase);
    EXPECT_FALSE(plan.sections()[3].erase);
    EXPECT_EQ(plan.sections()[3].memory, "RAM");
    // The three flash blocks merge into a single region, 0x1000 with length 0x3000.
    ASSERT_EQ(plan.eraseRegions().size(), 1u);
    EXPECT_EQ(plan.eraseRegions()[0].start, 0x1000u);
    EXPECT_EQ(plan.eraseRegions()[0].length, 0x3000u);
    // 0x10 + 0x10 + 0x1200 + 64 = 4704 bytes to write, and 0x3000 = 12288 bytes to erase.
    EXPECT_EQ(plan.loadedBytes(), 0x10u + 0x10 + 0x1200 + 64);
    EXPECT_EQ(plan.summary(), "4 sections, 4704 bytes to write; 12288 bytes to erase first");
}

TEST(DownloadPlan, RefusalsAreFoundWhilePlanning) {
    FlashLayout memory;
    auto a = loadFile({{0x100, pattern(64, 1)}});
    auto b = loadFile({{0x120, pattern(64, 2)}});
    auto far = loadFile({{0x3FFF0, pattern(64, 3)}});
    using Operation = DownloadPlan::Operation;
    // Returns the HException text from building the plan, or empty when planning succeeds.
    auto refusal = [&](const std::function<DownloadPlan()>& plan) -> std::string {
        try {
            plan();
        } catch (const HException& e) {
            return e.what();
        }
        return "";
    };
    struct Case {
        const char* what;
        std::function<DownloadPlan()> plan;
        std::string error;
    } cases[] = {
        {"overlapping download",
         [&] {
             return DownloadPlan::forFiles(Operation::Download, {{a.get(), "a.hex"}, {b.get(), "b.hex"}},
                                           &memory);
         },
         "cannot download multiple load files because they overlap"},
        {"overlapping erase is harmless",
         [&] {
             // Overlap only matters for Download: EraseFiles plans the same pair without
             // complaint.
             return DownloadPlan::forFiles(Operation::EraseFiles, {{a.get(), "a.hex"}, {b.get(), "b.hex"}},
                                           &memory);
         },
         ""},
        {"download outside the map",
         [&] {
             // 0x3FFF0 + 64 bytes ends at 0x4002F inclusive, past the flash that ends at 0x3FFFF.
             return DownloadPlan::forFiles(Operation::Download, {{far.get(), "far.hex"}}, &memory);
         },
         "section .data of far.hex at 0x0003FFF0-0x0004002F lies outside the target's memory map"},
        {"erase of a file outside the map",
         [&] {
             return DownloadPlan::forFiles(Operation::EraseFiles, {{far.get(), "far.hex"}}, &memory);
         },
         "section .data of far.hex at 0x0003FFF0-0x0004002F lies outside the target's memory map"},
        {"range past 0xFFFFFFFF", [&] { return DownloadPlan::forRange(0xFFFFFFFF, 2, &memory); },
         "address range 0xFFFFFFFF + 2 runs past 0xFFFFFFFF"},
        {"range past 0xFFFFFFFF without a map",
         [&] { return DownloadPlan::forRange(0xFFFFFFFF, 2, nullptr); },
         "address range 0xFFFFFFFF + 2 runs past 0xFFFFFFFF"},
        {"range outside the map", [&] { return DownloadPlan::forRange(0x3F000, 0x2000, &memory); },
         "the range 0x0003F000-0x00040FFF lies outside the target's memory map"},
    };
    for (const Case& c : cases) EXPECT_EQ(refusal(c.plan), c.error) << c.what;
}

// Records every event of the operations it watches.
struct EventLog : TargetProgressListener {
    // Returns true, so the operations it watches are never cancelled.
    bool progress(const TargetProgressEvent& event) override {
        kinds.push_back(progressKindName(event.kind));
        return true;
    }
    std::vector<std::string> kinds;
};

TEST_F(LoaderFixture, ARefusedDownloadOrEraseLeavesFlashAsItWas) {
    start({});
    ASSERT_EQ(connectError(), "");
    EventLog events;
    target->setProgressListener(&events);
    auto app = loadFile({{0x1100, pattern(300, 1)}});
    // carryOut runs the plan from planDownload; the events show the erase phase finishing before
    // writing starts.
    ASSERT_TRUE(target->carryOut(target->planDownload({{app.get(), "app.hex"}})));
    EXPECT_EQ(events.kinds, (std::vector<std::string>{"planned", "erasing", "erasing", "done", "writing",
                                                      "writing", "writing", "done"}));
    // Flash contents after the good download, compared again after the refusals below.
    const std::vector<uint8_t> before = simulator->memoryBytes(0);

    auto overlapping = loadFile({{0x1000, pattern(0x200, 2)}});
    auto outside = loadFile({{0x3FF00, pattern(0x200, 3)}});
    events.kinds.clear();
    EXPECT_FALSE(target->download({{app.get(), "app.hex"}, {overlapping.get(), "other.hex"}}));
    EXPECT_FALSE(target->download(*outside, "outside.hex"));
    EXPECT_FALSE(target->eraseLoadFile(*outside, "outside.hex"));
    // The erase command's path, not the memory's own erase.
    TargetInterface& commands = *target;
    // 0xFFFFFFFF + 2 wraps, and 0x3F000 + 0x2000 passes the end of flash; both are refused while
    // planning.
    EXPECT_FALSE(commands.eraseRange(0xFFFFFFFF, 2));
    EXPECT_FALSE(commands.eraseRange(0x3F000, 0x2000));
    // The five refused calls give one refused event each, with no erasing or writing events.
    EXPECT_EQ(events.kinds, std::vector<std::string>(5, "refused"));
    EXPECT_EQ(simulator->memoryBytes(0), before);
    EXPECT_TRUE(target->verify(*app, "app.hex"));
    target->setProgressListener(nullptr);
}

TEST(JTAGChain, ResetSelectsIdcodeOrBypassAndRegistersKeepTheirValues) {
    // Two devices: the first with IDCODE 0x4BA00477 and a 4-bit IR, the second with no IDCODE, a
    // 5-bit IR and 1K of memory.
    auto devices = parseJTAGChain("idcode=0x4BA00477,irlen=4;idcode=none,irlen=5,memory=1K");
    ASSERT_EQ(devices.size(), 2u);
    JTAGSimTargetInterface target(devices);
    target.connect();
    ASSERT_EQ(target.identification().size(), 2u);
    EXPECT_EQ(target.identification()[0], 0x4BA00477u);
    // A device without an IDCODE yields an empty identification entry.
    EXPECT_FALSE(target.identification()[1].has_value());

    JTAGChainSimulator& chain = target.chain();
    EXPECT_EQ(chain.tapState(), TapState::RunTestIdle);
    // Capture-IR loads ...01 into each device: 4 + 5 bits.
    JTAGBits ir = chain.irScan(9, {uint8_t(0x08 | 0xF0), 0x01}, TapState::RunTestIdle);
    EXPECT_EQ(ir[0] & 0x0F, 0x1);
    EXPECT_EQ(((ir[0] >> 4) | (ir[1] << 4)) & 0x1F, 0x1);
    EXPECT_EQ(chain.instruction(0), uint32_t(JTAGChainSimulator::kUser));
    EXPECT_EQ(chain.instruction(1), 0x1Fu);  // BYPASS
    // USER (32 bits) then one bypass bit: the value shifted in comes back.
    JTAGBits value{0x78, 0x56, 0x34, 0x12, 0};
    // 33 bits: 32 for the USER register plus one bypass bit.
    chain.drScan(33, value, TapState::RunTestIdle);
    // Shifting zeros pushes out what the first scan left in USER.
    JTAGBits out = chain.drScan(33, {0, 0, 0, 0, 0}, TapState::RunTestIdle);
    EXPECT_EQ(JTAGBits(out.begin(), out.begin() + 4), JTAGBits(value.begin(), value.begin() + 4));

    // Test-Logic-Reset from anywhere within five clocks with TMS high.
    chain.gotoState(TapState::PauseDR);
    chain.setTMS(true);
    chain.clock(5);
    EXPECT_EQ(chain.tapState(), TapState::TestLogicReset);
    // After reset, the device that has an IDCODE holds the IDCODE instruction again.
    EXPECT_EQ(chain.instruction(0), uint32_t(JTAGChainSimulator::kIdcode));

    // Memory through ADDRESS/WRITE/READ scans.
    TargetMemoryInterface& memory = *target.getTargetMemoryInterface();
    const uint8_t data[] = {1, 2, 3, 4, 5, 6};
    // The write starts at 0x101; byte 0x100, never written, reads back as 0xFF.
    ASSERT_TRUE(memory.writeBytes(0x101, 6, data));
    uint8_t back[8] = {};
    ASSERT_TRUE(memory.readBytes(0x100, 8, back));
    EXPECT_EQ(back[0], 0xFF);
    EXPECT_EQ(0, std::memcmp(back + 1, data, 6));
    EXPECT_FALSE(memory.readBytes(0xFFFE, 4, back));
}

TEST(JTAGChain, TapPathsAndSpecErrors) {
    for (int from = 0; from < 16; ++from) {
        for (int to = 0; to < 16; ++to) {
            TapState s = TapState(from);
            // Following each path's TMS bits through nextTapState must land on the target state,
            // for all 16 x 16 pairs.
            for (bool tms : tapPath(TapState(from), TapState(to))) s = nextTapState(s, tms);
            EXPECT_EQ(s, TapState(to));
        }
        // No path to Test-Logic-Reset needs more than five clocks.
        EXPECT_LE(tapPath(TapState(from), TapState::TestLogicReset).size(), 5u);
    }
    // Each of these specs breaks the chain syntax in a different way, and each must throw.
    for (const char* bad : {"irlen=2", "idcode=zz", "colour=red", "memory=1G", "user"})
        EXPECT_THROW(parseJTAGChain(bad), HException) << bad;
}

TEST(TargetInterfaceFactoryTest, SpecsAndErrors) {
    StandardTargetInterfaceFactory factory;
    // Specs take the form kind:arguments; the TCP port and the serial baud rate end up as target
    // properties.
    EXPECT_EQ(factory.create("loader-tcp:127.0.0.1:4000")->property("loader_port"), "4000");
    EXPECT_EQ(factory.create("loader-serial:/dev/ttyUSB0:9600")->property("loader_baud_rate"), "9600");
    EXPECT_EQ(factory.create("jtag-sim")->name(), "JTAG Simulator");
    // Refused: a TCP spec without a port, a port above 65535, a baud rate that is not a number,
    // and an unknown kind.
    for (const char* bad : {"loader-tcp:host", "loader-tcp:h:70000", "loader-serial:/dev/x:fast", "telnet:x"})
        EXPECT_THROW(factory.create(bad), HException) << bad;
}

TEST(TargetInterfaceScript, MethodsRunOnTheTarget) {
    // Big-endian, so 0x12345678 written at 16 is stored as 12 34 56 78.
    RamTarget t(4096, true);
    std::ostringstream messages, errors;
    StreamTargetInterfaceHelperFunctions helper(messages, errors);
    t.setHelperFunctions(&helper);
    js::ESContext cx;
    cx.defineGlobal("TargetInterface", js::Value::object(t.createScriptObject(cx)));
    // Byte 16 is 0x12 = 18; peekUint32 gives 305419896; peekUint16(18) = 0x5678 = 22136; byte 3 is
    // at offset 2 from 32; the zeroed range at 48 gives 16, its length; an empty CRC is 0;
    // peekMultUint16 gives 0x1234 and 0x5678; and peekBytes.length is the function's declared
    // parameter count, 2.
    js::Value v = cx.evaluate(
        "TargetInterface.pokeUint32(16, 0x12345678);"
        "TargetInterface.pokeBytes(32, [1, 2, 3]);"
        "TargetInterface.message('peeked ' + TargetInterface.peekByte(16));"
        "[TargetInterface.peekUint32(16), TargetInterface.peekUint16(18), TargetInterface.findByte(32, 16, "
        "3),"
        " TargetInterface.findNotByte(48, 16, 0), TargetInterface.crc32(0, 0),"
        " TargetInterface.peekMultUint16(16, 2).join(), TargetInterface.peekBytes.length].join(' ')",
        "test.js");
    EXPECT_EQ(cx.toStringUtf8(v), "305419896 22136 2 16 0 4660,22136 2");
    EXPECT_EQ(messages.str(), "peeked 18\n");
    // The methods survive collections: the prototype hangs off the instance.
    cx.collectGarbage();
    cx.collectGarbage();
    EXPECT_EQ(cx.toStringUtf8(cx.evaluate("TargetInterface.peekUint32(16)", "again.js")), "305419896");
    // error() writes its text to the error stream and throws a script exception.
    EXPECT_THROW(cx.evaluate("TargetInterface.error('bad board')", "e.js"), js::ESException);
    EXPECT_EQ(errors.str(), "bad board\n");
    // A length near 2^31, far past the 4096-byte memory, is refused with a script exception.
    EXPECT_THROW(cx.evaluate("TargetInterface.peekBytes(0, 0x7FFFFFFF)", "big.js"), js::ESException);

    // Load files by name; run control that a memory-only target lacks is refused by name.
    std::string hex = ::testing::TempDir() + "/script_download.hex";
    // One data record puts bytes 1 2 3 4 at address 64, followed by an end record; read
    // big-endian, they give 0x01020304 = 16909060.
    std::ofstream(hex) << ":0400400001020304B2\n:00000001FF\n";
    js::Value loaded = cx.evaluate("var f = '" + hex +
                                       "'; [TargetInterface.download(f), TargetInterface.verify(f), "
                                       "TargetInterface.peekUint32(64)].join(' ')",
                                   "load.js");
    EXPECT_EQ(cx.toStringUtf8(loaded), "true true 16909060");
    js::Value refused =
        cx.evaluate("var m; try { TargetInterface.step(); } catch (e) { m = e.message; } m", "step.js");
    EXPECT_EQ(cx.toStringUtf8(refused), "Stepping is not possible on this target interface");
}

}  // namespace
}  // namespace orrin
