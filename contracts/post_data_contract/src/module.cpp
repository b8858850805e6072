// The operations that this module's exports run.
#include <post_data_contract/post_data_contract.h>

const contract_io::Operations& contract_io::contract_operations() { return post_data_contract::operations(); }
