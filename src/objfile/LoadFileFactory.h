// Creates load files by type key and guesses the key from a file name.
#pragma once

#include "objfile/LoadFile.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orrin {

class LoadFileFactory {
public:
    struct TypeEntry {
        std::string key;
        std::string filter;       // file-name patterns, e.g. "*.s19 *.srec"
        std::string description;  // e.g. "Motorola S-Record"
    };

    LoadFileFactory();
    LoadFileFactory(const LoadFileFactory&) = delete;
    LoadFileFactory& operator=(const LoadFileFactory&) = delete;
    virtual ~LoadFileFactory() = default;

    // A new load file of the kind named by `key` read from `path`, or null for
    // an unknown key. Reader errors propagate as HException. Release the
    // result with destroy().
    virtual LoadFileInterface* create(const std::string& path, const std::string& key);
    virtual void destroy(LoadFileInterface* loadFile);
    // The key for a file name by its extension; nullopt when it has none.
    virtual std::optional<std::string> typeFromFileName(std::string_view path) const;

    const std::vector<TypeEntry>& types() const { return types_; }
    const TypeEntry* findType(std::string_view key) const;

    // create() wrapped so that destroy() runs when the handle goes away.
    class Deleter {
    public:
        explicit Deleter(LoadFileFactory* factory = nullptr) : factory_(factory) {}
        void operator()(LoadFileInterface* loadFile) const {
            if (factory_) factory_->destroy(loadFile);
        }

    private:
        LoadFileFactory* factory_;
    };
    using Handle = std::unique_ptr<LoadFileInterface, Deleter>;
    Handle open(const std::string& path, const std::string& key) {
        return Handle(create(path, key), Deleter(this));
    }

protected:
    void addType(TypeEntry entry) { types_.push_back(std::move(entry)); }

private:
    std::vector<TypeEntry> types_;
};

}  // namespace orrin
