// comment
menu/art/frame { nopicmip
	{ clampmap menu/art/frame.tga
	  blendFunc GL_SRC_ALPHA GL_ONE_MINUS_SRC_ALPHA
	  alphaFunc GE128 }
}
/* a block
   comment */ gfx/2d/crosshair
{
	{
		map $lightmap
	}
	{
		animMap 10 "gfx/a.tga" gfx/b.tga
		blendfunc add
	}
}
