// Console messages a bot recognises: (type, subtype) belong to the game.
1 {
	0, ": ", 1 = (1, 0);
	0, " entered the game" = (2, 0);
}
