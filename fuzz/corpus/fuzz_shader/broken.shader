console
{
	{
		map gfx/console { } }
		blendFunc GL_DST_COLOR
	{ { { { { { { { {
