// A connection accepted by HSynchronousServer. The request handler sets the
// closed flag to ask the server to drop the connection.
#pragma once

#include "debug/links/HSocketLink.h"

namespace orrin {

class HServerSocketLink : public HSocketLink {
public:
    using HSocketLink::HSocketLink;
    bool closed() const { return closed_; }
    void setClosed(bool closed = true) { closed_ = closed; }

private:
    bool closed_ = false;
};

}  // namespace orrin
