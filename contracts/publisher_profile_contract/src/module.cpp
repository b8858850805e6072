// The operations that this module's exports run.
#include <publisher_profile_contract/publisher_profile_contract.h>

const contract_io::Operations& contract_io::contract_operations() { return publisher_profile_contract::operations(); }
