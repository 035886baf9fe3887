// Words a bot takes as the same; the first of each group is the one it says.
1 {
	[ ("hello", 1), ("hi", 1), ("hey", 1) ]
	[ ("thanks", 1), ("thank you", 1), ("thx", 1) ]
}
