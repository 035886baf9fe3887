// Replies to console messages.
[ "hello", name ] = 2 { greeting, "!"; }
[ "bye" ] = 1 { farewell, "."; }
