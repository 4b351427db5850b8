#include <tavrinscript/TavrinFactory.h>

#include <tavrinscript/TavrinOperator.h>
#include <tavrinscript/TavrinReader.h>
#include <tavrinscript/TavrinWriter.h>

int TavrinCreateInstance(int kind, CComponentBase** object) {
    if (object == nullptr) return 0;
    switch (kind) {
        case CIDDBSCRIPT_WRITER:
            *object = new CTavrinWriter1();
            return 1;
        case CIDDBSCRIPT_READER:
            *object = new CTavrinReader1();
            return 1;
        case CIDDBSCRIPT_OPERATOR:
            *object = new CTavrinOperator1();
            return 1;
        default:
            // An unknown kind leaves *object as it was.
            return 0;
    }
}
