// The operations that this module's exports run.
#include <global_directory_contract/global_directory_contract.h>

const contract_io::Operations& contract_io::contract_operations() { return global_directory_contract::operations(); }
