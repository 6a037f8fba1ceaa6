// orrin new: writes a starter solution for a QEMU board (a program, its
// start-up code, memory map and section placement, debug settings for the
// board's GDB stub), so a new user builds and debugs in a few commands.
#include "Command.h"
#include "Templates.h"

#include "base/FileUtil.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

namespace {

// Every field views a string literal in kBoards. An empty toolchainPrefix or linkOptions means the
// solution gets no such attribute.
struct Board {
    std::string_view name;
    std::string_view memoryName;
    std::string_view startup;  // template of the start-up code
    std::string_view toolchainPrefix;
    std::string_view targetOptions;
    std::string_view flashStart, flashSize, sramStart, sramSize;
    std::string_view linkOptions;
    std::string_view qemu;  // the emulator and machine options
};

// The names here are the --board choices offered through IsMember in setup and listed in that
// option's help text.
constexpr Board kBoards[] = {
    {"lm3s6965evb", "LM3S6965", "startup-cortex-m.c", "", "-mcpu=cortex-m3 -mthumb --specs=rdimon.specs",
     "0x00000000", "0x40000", "0x20000000", "0x10000", "", "qemu-system-arm -M lm3s6965evb"},
    {"mps2-an385", "MPS2 AN385", "startup-cortex-m.c", "", "-mcpu=cortex-m3 -mthumb --specs=rdimon.specs",
     "0x00000000", "0x400000", "0x20000000", "0x400000", "", "qemu-system-arm -M mps2-an385"},
    {"virt-rv32", "QEMU virt RV32", "startup-rv32.c", "riscv64-unknown-elf-",
     "-march=rv32imac -mabi=ilp32 --specs=picolibc.specs --oslib=semihost", "0x80000000", "0x40000",
     // The C library's writable .init_array shares the program's segment
     // with its code, as in any image that runs from flash: ld's warning
     // about that segment says nothing a firmware engineer can act on.
     "0x80040000", "0x10000", "--no-warn-rwx-segments", "qemu-system-riscv32 -M virt -bios none"},
};

struct NewOptions {
    std::string name;
    std::string board = "lm3s6965evb";
    std::string directory = ".";
};

// setup's IsMember check already limits --board to these names, so this throw is reached only if
// the two disagree.
const Board& findBoard(const std::string& name) {
    for (const Board& board : kBoards)
        if (board.name == name) return board;
    throw orrin::cli::UsageError("unknown board " + name);
}

// Looks up the named template among those compiled into the program; a name must match exactly.
std::string_view templateText(std::string_view name) {
    for (const auto& file : orrin::cli::templateFiles())
        if (file.name == name) return file.text;
    throw orrin::cli::CommandError("no template " + std::string(name) + " in this program");
}

// The template with each @KEY@ replaced by its value.
std::string fillIn(std::string_view text, const std::vector<std::pair<std::string, std::string>>& values) {
    // Keys are replaced in vector order. The search resumes after each inserted value, so a value
    // containing its own mark is not expanded again, though a later key's mark inside an earlier
    // value still is. With NAME=blink, "@NAME@.elf" becomes "blink.elf".
    std::string result(text);
    for (const auto& [key, value] : values) {
        const std::string mark = "@" + key + "@";
        for (size_t at = result.find(mark); at != std::string::npos;
             at = result.find(mark, at + value.size()))
            result.replace(at, mark.size(), value);
    }
    return result;
}

struct OutputFile {
    std::string name;
    std::string text;
};

std::vector<OutputFile> starterFiles(const std::string& name, const Board& board) {
    // For virt-rv32, prefix is build_toolchain_prefix="riscv64-unknown-elf-" followed by a space,
    // so it can sit before the next attribute. For the other boards it is empty.
    const std::string prefix = board.toolchainPrefix.empty()
                                   ? ""
                                   : "build_toolchain_prefix=\"" + std::string(board.toolchainPrefix) + "\" ";
    // linkOptions starts with a newline and an indent, so when present it lands on a line of its
    // own in the solution.
    const std::string linkOptions = board.linkOptions.empty() ? ""
                                                              : "\n      linker_additional_options=\"" +
                                                                    std::string(board.linkOptions) + "\"";
    const std::vector<std::pair<std::string, std::string>> values = {
        {"LINK_OPTIONS", linkOptions},
        {"NAME", name},
        {"BOARD", std::string(board.memoryName)},
        {"TOOLCHAIN", prefix},
        {"TARGET_OPTIONS", std::string(board.targetOptions)},
        {"FLASH_START", std::string(board.flashStart)},
        {"FLASH_SIZE", std::string(board.flashSize)},
        {"SRAM_START", std::string(board.sramStart)},
        {"SRAM_SIZE", std::string(board.sramSize)},
    };
    // startup.c and placement.xml are copied unchanged; the other three files have their @KEY@
    // marks filled in.
    return {
        {name + ".xml", fillIn(templateText("solution.xml"), values)},
        {"main.c", fillIn(templateText("main.c"), values)},
        {"startup.c", std::string(templateText(board.startup))},
        {"memory_map.xml", fillIn(templateText("memory_map.xml"), values)},
        {"placement.xml", std::string(templateText("placement.xml"))},
    };
}

// A user's file is never replaced: every name must be free (not even a
// dangling link) before the first file is written.
void requireFreeNames(const std::string& directory, const std::vector<OutputFile>& files) {
    // lstat does not follow links, so a dangling symlink counts as taken. Any lstat failure other
    // than ENOENT, such as a permission error, also stops the command.
    for (const auto& file : files) {
        const std::string path = directory + "/" + file.name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0)
            throw orrin::cli::CommandError(path + " exists; orrin new writes only new files");
        if (errno != ENOENT)
            throw orrin::cli::CommandError("cannot look at " + path + ": " + std::strerror(errno));
    }
}

// What to type next, with the paths as written.
void printNextSteps(const NewOptions& options, const Board& board, orrin::cli::CommandContext& ctx) {
    // The folder is left off for ".", so printed paths match what the user typed. With -C demo and
    // NAME blink, this gives demo/blink.xml and demo/Output/Debug/Exe/blink.elf.
    const std::string folder = options.directory == "." ? "" : options.directory + "/";
    const std::string solution = folder + options.name + ".xml";
    const std::string program = folder + "Output/Debug/Exe/" + options.name + ".elf";
    // The emulator is started halted (-S) with its GDB stub on tcp::3333, the localhost:3333 that
    // the footer says the project debugs through.
    ctx.status() << "next: build it, start the board's emulator halted, and debug the program:\n"
                 << "  orrin build " << solution << "\n"
                 << "  " << board.qemu
                 << " -nographic -monitor none -serial none -semihosting-config enable=on,target=gdb -S -gdb "
                    "tcp::3333 &\n"
                 << "  orrin target --solution " << solution << " --project " << options.name
                 << " -e 'download " << program << "' -e continue -e 'print result' -e continue\n";
}

// A letter or '_', then up to 63 letters, digits, '_' or '-'.
bool validName(std::string_view name) {
    // Only ASCII letters count. "blink-2" passes, while "2blink" and "-x" fail. The size check
    // allows 64 characters in all.
    auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    return !name.empty() && name.size() <= 64 && letter(name[0]) &&
           std::all_of(name.begin(), name.end(), [&](char c) { return letter(c) || digit(c) || c == '-'; });
}

// Every check and every file's text comes before the first write, so a bad name, board or template
// leaves no file behind.
void run(const NewOptions& options, orrin::cli::CommandContext& ctx) {
    // The name becomes a file name, a project name and a C string.
    if (!validName(options.name))
        throw orrin::cli::UsageError(
            "a solution name is a letter or '_' and up to 63 letters, digits, '_' or '-': " + options.name);
    const Board& board = findBoard(options.board);
    const auto files = starterFiles(options.name, board);
    std::error_code error;
    std::filesystem::create_directories(options.directory, error);
    if (error) throw orrin::cli::CommandError("cannot create " + options.directory + ": " + error.message());
    // Called before the write loop, so a clash on any one name means none of the files is written.
    requireFreeNames(options.directory, files);
    for (const auto& file : files) {
        // Relative names are used in "." so that the printed "wrote" paths carry no "./" prefix.
        orrin::AtomicFileWriter writer(options.directory == "." ? file.name
                                                                : options.directory + "/" + file.name);
        writer.write(file.text);
        writer.commit(false);
        ctx.status() << "wrote " << writer.path() << "\n";
    }
    printNextSteps(options, board, ctx);
}

void setup(CLI::App& app, orrin::cli::CommandContext& ctx) {
    auto options = std::make_shared<NewOptions>();
    auto* cmd = app.add_subcommand("new", "Write a starter solution for a QEMU board");
    std::vector<std::string> boards;
    // The names are copied out of kBoards so that IsMember can reject an unknown --board during
    // parsing.
    for (const Board& board : kBoards) boards.emplace_back(board.name);
    cmd->footer(
        "Writes NAME.xml (a solution of one program), main.c, startup.c, memory_map.xml and\n"
        "placement.xml into DIR. An existing file is never replaced: the command then writes nothing.\n"
        "The project debugs through the board's GDB stub at localhost:3333.");
    cmd->add_option("NAME", options->name, "Name of the solution and its program")->required();
    cmd->add_option("--board", options->board, "Board: lm3s6965evb (default), mps2-an385 or virt-rv32")
        ->check(CLI::IsMember(boards));
    cmd->add_option("-C,--dir", options->directory, "Folder to write into (default: the current folder)");
    cmd->callback([&ctx, options] { run(*options, ctx); });
}

// Constructing this object at namespace scope hands setup to CommandRegistration, so the command
// needs no entry anywhere else.
orrin::cli::CommandRegistration registration(setup);

}  // namespace
