// Arbitrary text frames into the reader of the local request protocol. A frame that reads
// names its operation by the catalogue, and every text it yields is valid UTF-8 (the texts go
// on to the store, the log and the page).
#include "ipc/protocol/catalogue.h"
#include "ipc/protocol/request.h"

#include <kestrune/utf8.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

namespace {

using namespace kestrune_delegate::ipc;

void require_text(const std::string& text)
{
    if (!kestrune::is_valid_utf8(text)) __builtin_trap();
}

struct TextChecker {
    void operator()(const Request::Unlock& r) const { require_text(r.passphrase); }
    void operator()(const Request::GetPost& r) const { require_text(r.post_id); }
    void operator()(const Request::PublishPost& r) const
    {
        require_text(r.title);
        require_text(r.summary);
        require_text(r.markdown);
    }
    void operator()(const Request::UpdateProfile& r) const
    {
        require_text(r.display_name);
        require_text(r.bio);
        if (r.avatar_data_url) require_text(*r.avatar_data_url);
    }
    void operator()(const Request::FollowPublisher& r) const { require_text(r.author_pubkey); }
    void operator()(const Request::UnfollowPublisher& r) const { require_text(r.author_pubkey); }
    void operator()(const Request::GetPublisherProfile& r) const { require_text(r.author_pubkey); }
    void operator()(const Request::GetRemotePost& r) const { require_text(r.post_contract_id); }
    void operator()(const Request::GetRemoteAvatar& r) const { require_text(r.avatar_freenet_key); }
    template <typename Other>
    void operator()(const Other&) const
    {
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto envelope = parse_envelope(text);
    if (!envelope) return 0;
    require_text(envelope->id);
    if (envelope->request.op() != operation_names.at(envelope->request.kind.index())) __builtin_trap();
    std::visit(TextChecker{}, envelope->request.kind);
    return 0;
}
