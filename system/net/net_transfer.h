// What the http and ftp keywords share around a transfer: the local file or
// memory-buffer variable a download goes into, the file or variable an upload comes
// from, and the chunked loops between them and the network.
#pragma once
#include <cstdint>

#include "engine/value_cell.h"
#include "platform/net_library.h"

struct script_context;

// Where a download goes: a created local file, or a new memory buffer in a variable.
struct net_sink {
    value_cell file;    // the null handle when none
    value_cell buffer;  // a MEMBUF (one reference held), or nil
    int64_t size;
};
// Makes the destination of "getfile" (to_var false) or "getvar" from the arguments
// after the remote name (args[1], when count > 1) or from the remote name's default
// local name. False when the file cannot be created or the variable not made.
bool net_sink_open(script_context* ctx, value_cell* args, int32_t count, const char* remote, bool to_var,
                   net_sink* sink);
void net_sink_close(net_sink* sink);

// Where an upload comes from: a local file opened for reading, or a variable's bytes.
struct net_source {
    value_cell file;   // the null handle when none
    value_cell value;  // the variable's MEMBUF or STRING (one reference held), or nil
    int64_t size;
    int64_t sent;
};
// Finds the source of "putfile" (from_var false) or "putvar" and its size; a
// variable's value that is no buffer is first turned into its text in place. False
// when there is none (the variable is not created).
bool net_source_open(script_context* ctx, value_cell* args, int32_t count, const char* remote, bool from_var,
                     net_source* source);
void net_source_close(net_source* source);

// Reads the transfer in chunks of 1 MB into the sink until it ends, storing
// the running total in the system variable `bytes_id` after every chunk and calling
// `after_chunk` (when given). The total.
int64_t net_download(script_context* ctx, plat::NetHandle transfer, net_sink* sink, int bytes_id,
                     void (*after_chunk)(script_context*));
// Sends the source in chunks of at most 1,024 bytes, then ends the body. The same
// running total and call after every chunk.
int64_t net_upload(script_context* ctx, plat::NetHandle transfer, net_source* source, int bytes_id,
                   void (*after_chunk)(script_context*));
