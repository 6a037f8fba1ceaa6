// `orrin elf`: reports on a 32-bit ELF file (header, program headers, section
// headers, symbols).
#include "Command.h"

#include "objfile/ElfFile.h"

#include <memory>
#include <string>

namespace {

struct ElfOptions {
    std::string file;
    bool demangle = false;
    bool all = false;
};

enum class Report { Header, Programs, Sections, Symbols };

void printReport(orrin::cli::CommandContext& ctx, const ElfOptions& options, Report report) {
    orrin::ElfFile elf;
    elf.setDemangleNames(options.demangle);
    elf.load(options.file);
    switch (report) {
        case Report::Header:
            ctx.out() << elf.headerReport();
            break;
        case Report::Programs:
            ctx.out() << elf.programReport();
            break;
        case Report::Sections:
            ctx.out() << elf.sectionReport();
            break;
        case Report::Symbols:
            ctx.out() << elf.symbolReport(options.all);
            break;
    }
}

void addReport(CLI::App* elf, orrin::cli::CommandContext& ctx, const char* name, const char* description,
               Report report) {
    auto options = std::make_shared<ElfOptions>();
    auto* cmd = elf->add_subcommand(name, description);
    cmd->add_option("FILE", options->file, "ELF file (executable or relocatable object)")->required();
    cmd->add_flag("--demangle", options->demangle, "Demangle C++ symbol names");
    if (report == Report::Symbols)
        cmd->add_flag("--all", options->all,
                      "Also list the unnamed, mapping ($a, $t, $d) and local-label symbols, in table order");
    cmd->callback([&ctx, options, report] { printReport(ctx, *options, report); });
}

void setup(CLI::App& app, orrin::cli::CommandContext& ctx) {
    auto* elf = app.add_subcommand("elf", "Show the headers, sections and symbols of an ELF file");
    elf->require_subcommand(1);
    addReport(elf, ctx, "header", "Show the ELF file header", Report::Header);
    addReport(elf, ctx, "programs", "Show the program headers (segments)", Report::Programs);
    addReport(elf, ctx, "sections", "Show the section headers", Report::Sections);
    addReport(elf, ctx, "symbols",
              "Show the named symbols sorted by name: value, address (Thumb bit cleared), size, type, "
              "binding, section, ARM/Thumb/Data kind",
              Report::Symbols);
}

orrin::cli::CommandRegistration registration(setup);

}  // namespace
