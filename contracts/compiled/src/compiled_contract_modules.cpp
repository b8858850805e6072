/*
 * Collects the addresses of four module descriptors declared here with C linkage; their type stays
 * incomplete, so only pointers can be handed out. The descriptors are constants with static
 * storage, which the caller must not free.
 */
#include <compiled_contract_modules/compiled_contract_modules.h>

extern "C" {
extern const kestrune_compiled_module kestrune_compiled_content_index_contract;
extern const kestrune_compiled_module kestrune_compiled_global_directory_contract;
extern const kestrune_compiled_module kestrune_compiled_publisher_profile_contract;
extern const kestrune_compiled_module kestrune_compiled_post_data_contract;
}

namespace compiled_contract_modules {

std::vector<const kestrune_compiled_module*> all()
{
    return {&kestrune_compiled_content_index_contract, &kestrune_compiled_global_directory_contract,
            &kestrune_compiled_publisher_profile_contract, &kestrune_compiled_post_data_contract};
}

}  // namespace compiled_contract_modules
