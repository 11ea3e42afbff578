Attribute VB_Name = "ZelvaniDemo"
' One pass of each ZelvaniLib method from 64-bit Excel, on a small view of
' the Mandelbrot set, with every array typed and shaped as the library
' expects. Results go to the Immediate window (Ctrl+G); progress shows in
' the status bar while a pass runs.
Option Explicit

Private Declare PtrSafe Function CreateMainClass Lib "ZelvaniLib.dll" () As Object

Private Const ROWS As Integer = 60
Private Const COLS As Integer = 80

Public Sub ZelvaniDemo()
    Dim zelvani As Object
    Dim imageData() As Double            ' (1 To rows, 1 To cols)
    Dim glitchFlag() As Long             ' (1 To rows + 1, 1 To cols + 1): by grid position
    Dim xMP() As Double, yMP() As Double, glitchDetect() As Double   ' (1 To n, 1 To 1)
    Dim flagGlitch As Boolean
    Dim numSkip As Long
    Dim maxIter As Long, iteration As Long
    Dim rSize As Integer, cSize As Integer
    Dim zr As Double, zi As Double, scaleTerm As Double, x0 As Double, y0 As Double
    Dim rRef As Integer, cRef As Integer
    Dim rr1 As Integer, rr2 As Integer, cc1 As Integer, cc2 As Integer

    On Error GoTo Failed
    UseWorkbookFolder
    Set zelvani = CreateMainClass()

    rSize = ROWS: cSize = COLS: maxIter = 500
    scaleTerm = 3# / COLS
    zr = -2.25                               ' the point of image cell (1, 1), top left
    zi = scaleTerm * (ROWS - 1) / 2

    ' Direct: every pixel iterated from its own point.
    ReDim imageData(1 To ROWS, 1 To COLS)
    zelvani.zelvaniDbl imageData, "m", 0#, False, -1, zr, zi, scaleTerm, 1, maxIter, _
        0, 0, 0, 0, 0, rSize, cSize
    Debug.Print "zelvaniDbl: top-left pixel escaped at "; imageData(1, 1)

    ' Perturbation around the centre pixel. Pixels are addressed by grid
    ' position, which is the image cell plus one in both directions.
    rRef = ROWS \ 2 + 1: cRef = COLS \ 2 + 1
    x0 = zr + (cRef - 2) * scaleTerm
    y0 = zi - (rRef - 2) * scaleTerm
    rr1 = 2 - rRef: rr2 = ROWS + 1 - rRef    ' row offsets covering the whole image
    cc1 = 2 - cRef: cc2 = COLS + 1 - cRef
    iteration = ReferenceOrbit(x0, y0, maxIter, xMP, yMP, glitchDetect)

    ReDim imageData(1 To ROWS, 1 To COLS)
    ReDim glitchFlag(1 To ROWS + 1, 1 To COLS + 1)
    zelvani.zelvaniPert imageData, glitchFlag, flagGlitch, "m", 0#, False, -1, x0, y0, scaleTerm, _
        1, maxIter, 0, 0, 0, 0, 0, rr1, rr2, cc1, cc2, rRef, cRef, 1, _
        xMP, yMP, glitchDetect, 0.01, False, iteration, 0
    imageData(rRef - 1, cRef - 1) = iteration   ' the reference pixel's cell is left to the host
    Debug.Print "zelvaniPert: glitched pixels found: "; flagGlitch

    ' Series: the same pass, letting every pixel skip the first iterations.
    ReDim imageData(1 To ROWS, 1 To COLS)
    ReDim glitchFlag(1 To ROWS + 1, 1 To COLS + 1)
    zelvani.zelvaniSeries imageData, glitchFlag, flagGlitch, "m", 0#, numSkip, 0, False, -1, _
        x0, y0, scaleTerm, 1, maxIter, 0, 0, 0, 0, 0, rr1, rr2, cc1, cc2, rRef, cRef, 1, _
        0.001, xMP, yMP, glitchDetect, 0.01, False, iteration, 0
    imageData(rRef - 1, cRef - 1) = iteration
    Debug.Print "zelvaniSeries: skipped "; numSkip; " iterations; glitched pixels found: "; flagGlitch

    Application.StatusBar = False            ' the library leaves its last text standing
    Exit Sub

Failed:
    ' The description starts with the kind: index, host, arithmetic or argument.
    Debug.Print "ZelvaniLib error "; Err.Number - vbObjectError; ": "; Err.Description
    Application.StatusBar = False
End Sub

' The reference pixel's orbit, Z(1) = c and Z(n) = Z(n - 1)^2 + c, until it
' escapes or reaches maxIter; returns how many entries it holds. A real host
' computes it at higher precision: Double is enough for this shallow view.
' The glitch threshold of each step is a small fraction of |Z(n)|^2.
Private Function ReferenceOrbit(ByVal x0 As Double, ByVal y0 As Double, ByVal maxIter As Long, _
        xMP() As Double, yMP() As Double, glitchDetect() As Double) As Long
    Dim n As Long, x As Double, y As Double, t As Double
    ReDim xMP(1 To maxIter, 1 To 1)
    ReDim yMP(1 To maxIter, 1 To 1)
    ReDim glitchDetect(1 To maxIter, 1 To 1)
    x = x0: y = y0
    For n = 1 To maxIter
        xMP(n, 1) = x: yMP(n, 1) = y
        glitchDetect(n, 1) = (x * x + y * y) * 0.000001
        If x * x + y * y > 4 Then Exit For
        t = x * x - y * y + x0
        y = 2 * x * y + y0
        x = t
    Next n
    If n > maxIter Then n = maxIter
    ReferenceOrbit = n
End Function

' Windows looks for ZelvaniLib.dll in the current folder among others.
Private Sub UseWorkbookFolder()
    On Error Resume Next                     ' a workbook on a network share keeps the current folder
    ChDrive ThisWorkbook.Path
    ChDir ThisWorkbook.Path
End Sub
