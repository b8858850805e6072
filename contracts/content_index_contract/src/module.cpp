// The operations that this module's exports run.
#include <content_index_contract/content_index_contract.h>

const contract_io::Operations& contract_io::contract_operations() { return content_index_contract::operations(); }
