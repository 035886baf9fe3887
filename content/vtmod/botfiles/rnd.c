// Random strings, named in chat lines.
greeting = { "hello"; "hi"; "hey"; }
farewell = { "bye"; "see you"; }
