menuback
{
	nopicmip
	{
		map menu/art/back.tga
		rgbGen const ( 0.63 0.67 0.80 )
		alphaGen const 0.5
	}
	{
		map menu/art/mist.tga
		blendFunc GL_DST_COLOR GL_ONE
		rgbGen wave sin 0.5 0.5 0 0.2
		alphaGen wave noise 0 1 0 4
		tcMod scale 3 2
		tcMod scroll 0.03 -0.01
		tcMod rotate 12
		tcMod stretch triangle 1 0.1 0 0.5
		tcMod transform 2 0 0 8 -0.5 -0.4
		tcMod turb 0 0.1 0 1
	}
	{
		map $whiteimage
		rgbGen oneMinusVertex
		alphaGen entity
		tcMod scroll nan inf
	}
}
