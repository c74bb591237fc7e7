// A small stand-in for the game, for the demo: it shows that the launcher started it with a
// session (a launch token for this run, or the session token from a server without those;
// the check below takes either). It prints the arguments it received (the token's value hidden),
// asks the auth server given by --authserver whether the session is valid, and opens a small window
// saying who is playing; without a display (or with -Djava.awt.headless=true) it only prints.

import java.awt.BorderLayout;
import java.awt.Color;
import java.awt.Font;
import java.awt.GraphicsEnvironment;
import java.io.InputStream;
import java.net.HttpURLConnection;
import java.net.URL;
import java.nio.charset.StandardCharsets;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import javax.swing.JFrame;
import javax.swing.JLabel;
import javax.swing.SwingConstants;
import javax.swing.SwingUtilities;
import javax.swing.WindowConstants;

public final class DemoGame {
    private static String valueAfter(String[] args, String name) {
        for (int i = 0; i + 1 < args.length; ++i) {
            if (args[i].equals(name))
                return args[i + 1];
        }
        return null;
    }

    private static String version() {
        try (InputStream in = DemoGame.class.getResourceAsStream("/version.txt")) {
            if (in != null)
                return new String(in.readAllBytes(), StandardCharsets.UTF_8).trim();
        } catch (Exception e) {
            // An unnamed build is still playable.
        }
        return "dev";
    }

    // Returns the account name the server reports, or null when the session is refused.
    private static String validate(String server, String token) {
        try {
            HttpURLConnection http =
                (HttpURLConnection) new URL(server + "/auth/validate").openConnection();
            http.setRequestProperty("Authorization", "Bearer " + token);
            http.setConnectTimeout(5000);
            http.setReadTimeout(5000);
            int status = http.getResponseCode();
            if (status >= 400) {
                System.out.println("Session refused by " + server + " (HTTP " + status + ")");
                return null;
            }
            String body = new String(http.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
            Matcher m = Pattern.compile("\"username\"\\s*:\\s*\"([^\"]*)\"").matcher(body);
            return m.find() ? m.group(1) : "";
        } catch (Exception e) {
            System.out.println("Cannot reach " + server + ": " + e.getMessage());
            return null;
        }
    }

    public static void main(String[] args) throws Exception {
        System.out.println("Tarnwick demo game " + version() + " on Java "
            + System.getProperty("java.version"));
        String token = valueAfter(args, "--token");
        System.out.println("Arguments:");
        for (int i = 0; i < args.length; ++i) {
            boolean secret = i > 0 && args[i - 1].equals("--token");
            System.out.println(
                "  " + (secret ? "(token, " + args[i].length() + " characters)" : args[i]));
        }
        System.out.println("Max heap: " + Runtime.getRuntime().maxMemory() / (1024 * 1024) + " MB");

        String server = valueAfter(args, "--authserver");
        String player = null;
        if (token == null || server == null) {
            System.out.println("No session given: playing offline");
        } else {
            player = validate(server, token);
            if (player != null)
                System.out.println("Session valid: playing as " + player);
        }

        if (GraphicsEnvironment.isHeadless()) {
            System.out.println("No display: not opening a window");
            return;
        }
        final String shown = player == null ? "Playing offline" : "Playing as " + player;
        try {
            SwingUtilities.invokeAndWait(() -> {
                JFrame frame = new JFrame("Tarnwick demo game");
                JLabel label = new JLabel(shown, SwingConstants.CENTER);
                label.setFont(label.getFont().deriveFont(Font.BOLD, 22f));
                label.setForeground(new Color(0x7e, 0xf0, 0xa0));
                frame.getContentPane().setBackground(new Color(0x0b, 0x0d, 0x14));
                frame.getContentPane().add(label, BorderLayout.CENTER);
                frame.setSize(420, 160);
                frame.setDefaultCloseOperation(WindowConstants.EXIT_ON_CLOSE);
                frame.setLocationRelativeTo(null);
                frame.setVisible(true);
            });
            System.out.println("Window open: close it to end the game");
        } catch (Throwable e) {
            // A Java without its desktop libraries still plays the demo in the console.
            System.out.println("Cannot open a window (" + e + ")");
        }
    }
}
