// The one header a host includes: the factory, column values, the reader,
// writer and operator, the BLOB stream and BLOB helper, keys and the cipher,
// Base64, the codec, the text conversion helper and the database access
// interface.
//
// Threads: the library starts no thread and takes no lock; each object (a
// reader, a writer, an operator with its BLOB streams, a column list, a
// database object) is used by one thread at a time, and its reference count
// is a plain counter. Objects that share nothing may be used on different
// threads at the same time: two operators, each with its own session (or
// connecting itself), run side by side as they run alone; what the library
// keeps for itself (cipher contexts, spare value buffers) is kept per
// thread. An object may move to another thread between calls, and a key
// that nobody changes may be read by several threads. The one call made
// from anywhere is CTavrinOperator1::RequestStop (another thread or a
// signal handler). An operator given a host's session uses it during its
// calls: the host leaves the session alone until they return.
#pragma once

#include <tavrinscript/Cipher.h>
#include <tavrinscript/Codec.h>
#include <tavrinscript/ComponentBase.h>
#include <tavrinscript/DbAccess.h>
#include <tavrinscript/TavrinBlobWriter.h>
#include <tavrinscript/TavrinColumn.h>
#include <tavrinscript/TavrinCommand.h>
#include <tavrinscript/TavrinEncryptionType.h>
#include <tavrinscript/TavrinFactory.h>
#include <tavrinscript/TavrinOperator.h>
#include <tavrinscript/TavrinReader.h>
#include <tavrinscript/TavrinSequentialStream.h>
#include <tavrinscript/TavrinText.h>
#include <tavrinscript/TavrinWriter.h>
#include <tavrinscript/TextServices.h>
#include <tavrinscript/Unknown.h>
