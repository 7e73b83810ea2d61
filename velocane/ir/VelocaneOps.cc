// Registration of the velocane operations. Their definitions are generated
// in shards (VelocaneOpsShard.cc.in); each shard registers its own classes.
#include "velocane/ir/VelocaneOps.h"

namespace velocane {

void VelocaneDialect::registerOperations() { registerVelocaneDialectOperations(this); }

}  // namespace velocane
