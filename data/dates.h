// The date, time and timer keywords and the clock's system variables: date and
// time numbers converted to day numbers and seconds (engine/clock.h holds the
// arithmetic), stopwatch timers held in variables, and the system timer.
#pragma once

struct script_context;

void kw_timedatetodays(script_context* ctx);
void kw_timedaystodate(script_context* ctx);
void kw_timetoseconds(script_context* ctx);
void kw_timefromseconds(script_context* ctx);
void kw_timedifference(script_context* ctx);
void kw_timerinit(script_context* ctx);
void kw_timerset(script_context* ctx);
void kw_timerfree(script_context* ctx);
void kw_var_timer(script_context* ctx);
void kw_var_timeraw(script_context* ctx);
void kw_var_time(script_context* ctx);
void kw_var_date(script_context* ctx);
