// The ftp keyword: log in to an FTP server, change, make and remove its directories,
// delete its files, download and upload files and memory-buffer variables; and the
// FTP system variables.
#pragma once

struct script_context;

void kw_ftp(script_context* ctx);

void kw_var_ftpbytes(script_context* ctx);
void kw_var_ftpcount(script_context* ctx);
void kw_var_ftperror(script_context* ctx);
void kw_var_ftpproxy(script_context* ctx);
