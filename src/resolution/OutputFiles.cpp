/*
 * Gathers the run's outputs. add() writes each required output to its temporary file at once and
 * keeps the writer, and addOptionalStream() opens the single optional writer. commit() finishes
 * the optional writer first, then commits the required writers in the order they were added, and
 * commits the optional one last, so it is put in place only after every required one.
 */
#include "resolution/OutputFiles.h"

#include "resolution/ResolutionError.h"

namespace orrin::mkres {
namespace {

[[noreturn]] void throwCannotAccess(const std::string& path) {
    throw ResolutionError("cannot access " + path + "\n");
}

}  // namespace

OutputFiles::OutputFiles() = default;
OutputFiles::~OutputFiles() = default;

void OutputFiles::add(const std::string& path, std::string_view text) {
    // The lambda holds `text` by reference, which is sound because the other add() calls it before
    // returning.
    add(path, [&](const TextSink& sink) { sink(text); });
}

void OutputFiles::add(const std::string& path, const std::function<void(const TextSink&)>& write) {
    try {
        auto writer = std::make_unique<AtomicFileWriter>(path);
        // Inputs of the link that follows, made again by every link: the
        // rename keeps them whole, and waiting for the disk on each would
        // cost more than the resolution itself.
        writer->skipSync();
        write([&](std::string_view piece) { writer->write(piece); });
        writer->finish();
        required_.push_back(std::move(writer));
    } catch (const HException&) {
        // Any HException from creating, writing or finishing becomes the ResolutionError, and the
        // writer is not kept.
        throwCannotAccess(path);
    }
}

std::FILE* OutputFiles::addOptionalStream(const std::string& path) {
    try {
        optional_ = std::make_unique<AtomicFileWriter>(path);
        optional_->skipSync();
        return optional_->stream();
    } catch (const HException&) {
        optional_.reset();
        return nullptr;
    }
}

void OutputFiles::commit() {
    if (optional_) {
        try {
            optional_->finish();
        } catch (const HException&) {
            optional_.reset();
        }
    }
    for (auto& writer : required_) {
        try {
            writer->commit();
        } catch (const HException&) {
            throwCannotAccess(writer->path());
        }
    }
    if (optional_) {
        try {
            optional_->commit();
        } catch (const HException&) {
        }
    }
}

}  // namespace orrin::mkres
